/*
 * Runs fixed-point loops over the engine's sweeps for a model read through a modelView. Each entry
 * point builds the view, a visitOrder and a discounted one-step value, then repeats greedy or
 * policy sweeps until its stopping rule holds. The Jacobi loops alternate between two buffers and
 * copy back into the caller's V when the last sweep landed in the scratch one. The evaluate helper
 * does the same for policy sweeps and is reused by modified policy iteration. The Q-learning loop
 * instead samples transitions from the view's row tables and draws from a Mersenne Twister state
 * that the caller owns and keeps between calls.
 */
#include "mdp/engine/toolboxLoops.h"

#include <cmath>
#include <cstdint>

#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/distance.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/solveContext.h"
#include "mdp/engine/sweep.h"
#include "mdp/genericMDP.h"
#include "util/cArray.h"

namespace zelvane {

using engine::discounted;
using engine::distanceKind;
using engine::distanceOf;
using engine::visitOrder;

namespace {

// Wraps distanceOf with the span measure; the value iteration, modified policy iteration and
// relative value iteration loops all stop on it.
double spanOf(double* newer, double* older, int n) {
  return distanceOf(distanceKind::span, newer, older, n, nullptr);
}

// Wraps distanceOf with the largest-change measure; only the evaluate helper stops on it.
double largestOf(double* newer, double* older, int n) {
  return distanceOf(distanceKind::largest, newer, older, n, nullptr);
}

void copy(const double* from, double* to, int n) {
  for (int s = 0; s < n; s++) to[s] = from[s];
}

// The policy sweeps of an evaluation from the values in V, in place.
// Each sweep is reported to the observer when `observed`.
int evaluate(const engine::solveContext& run, const visitOrder& o, const discounted& q,
             const int* policy, double threshold, int maxIter, double* V,
             cArray<double>& scratch, bool observed) {
  const int n = o.v.nbStates;
  // prev and next trade places after each sweep, so after sweep k the newest values are in V when
  // k is even and in scratch when k is odd.
  double* prev = V;
  double* next = scratch.get();
  int k = 0;
  for (;;) {
    k++;
    engine::policySweep(o, policy, prev, next, q);
    const double d = largestOf(next, prev, n);
    double* t = prev;
    prev = next;
    next = t;
    // The observer is asked before the threshold is tested, so the sweep that meets the threshold
    // is reported too. When observed is false, the short circuit keeps the observer from being
    // called at all.
    if ((observed && !run.observe(k, d)) || d < threshold || k == maxIter) break;
  }
  // Example: a stop after sweep 1 leaves prev on scratch, so its values are copied into V. After
  // sweep 2, prev is V again and nothing is copied.
  if (prev != V) copy(prev, V, n);
  return k;
}

}  // namespace

// Returns -1 when the view refuses the model, otherwise the sweep count. For Gauss-Seidel that
// count excludes the closing policy sweep.
int toolboxValueIteration(genericMDP& m, double beta, double threshold, int maxIter,
                          bool gaussSeidel, double* V, int* policy,
                          const solveOptions& options) {
  modelView v;
  if (!v.build(m, "toolboxValueIteration")) return -1;
  const int n = v.nbStates;
  const engine::solveContext run(options);
  const visitOrder order(v, run);
  const discounted q{v, beta};
  // false means the chooser always maximises, whatever the model's own rule.
  bestActionChooser choose(false);
  // A zero-filled partner buffer: the Jacobi loop's second value array, or the Gauss-Seidel loop's
  // copy of the values a sweep started from.
  cArray<double> other = zeroed<double>(n);
  int k = 0;
  if (gaussSeidel) {
    // Each sweep updates V in place; its span is measured against a copy
    // of the values it started from.
    double* before = other.get();
    for (;;) {
      k++;
      copy(V, before, n);
      engine::greedySweep(
          order, choose, V, q,
          [V](int s, const bestActionChooser& c) { V[s] = c.bestValue(); }, 0, n);
      const double d = spanOf(V, before, n);
      if (!run.observe(k, d) || d < threshold || k == maxIter) break;
    }
    // Runs after the stop test, whatever caused the stop, so V moves one sweep past the values
    // that were measured and policy matches that extra sweep.
    engine::greedySweep(
        order, choose, V, q,
        [V, policy](int s, const bestActionChooser& c) {
          V[s] = c.bestValue();
          policy[s] = c.chosenAction();
        },
        0, n);
    return k;
  }
  double* prev = V;
  double* next = other.get();
  for (;;) {
    k++;
    // The sweep reads prev and writes next and policy, so policy always belongs to the latest
    // sweep. The copy after the loop follows the same parity rule as evaluate.
    engine::greedySweep(order, choose, prev, next, policy, q);
    const double d = spanOf(next, prev, n);
    double* t = prev;
    prev = next;
    next = t;
    if (!run.observe(k, d) || d < threshold || k == maxIter) break;
  }
  if (prev != V) copy(prev, V, n);
  return k;
}

int toolboxPolicyEvaluation(genericMDP& m, double beta, const int* policy, double threshold,
                            int maxIter, double* V, const solveOptions& options) {
  modelView v;
  if (!v.build(m, "toolboxPolicyEvaluation")) return -1;
  // Every policy entry is checked against the action count before any sweep, so an out-of-range
  // action returns -1 with V untouched.
  for (int s = 0; s < v.nbStates; s++)
    if (policy[s] < 0 || policy[s] >= v.nbActions) return -1;
  const engine::solveContext run(options);
  const visitOrder order(v, run);
  cArray<double> scratch = zeroed<double>(v.nbStates);
  return evaluate(run, order, discounted{v, beta}, policy, threshold, maxIter, V, scratch, true);
}

int toolboxModifiedPolicyIteration(genericMDP& m, double beta, double threshold,
                                   double evalThreshold, int evalMaxIter, double* V,
                                   int* policy, const solveOptions& options) {
  modelView v;
  if (!v.build(m, "toolboxModifiedPolicyIteration")) return -1;
  const int n = v.nbStates;
  const engine::solveContext run(options);
  const visitOrder order(v, run);
  const discounted q{v, beta};
  bestActionChooser choose(false);
  // next receives each improvement and is then copied into V, so that evaluation starts from the
  // improved values. scratch is evaluate's partner buffer, reused across improvements.
  cArray<double> next = zeroed<double>(n);
  cArray<double> scratch = zeroed<double>(n);
  int k = 0;
  for (;;) {
    k++;
    engine::greedySweep(order, choose, V, next.get(), policy, q);
    const double d = spanOf(next.get(), V, n);
    copy(next.get(), V, n);
    // The stop test comes before the evaluation, so the returned V and policy are those of the
    // final improvement, unevaluated. With no iteration cap, only the observer or the threshold
    // ends this loop.
    if (!run.observe(k, d) || d < threshold) break;
    // Only improvements are iterations here: the evaluation's sweeps are
    // not reported.
    evaluate(run, order, q, policy, evalThreshold, evalMaxIter, V, scratch, false);
  }
  return k;
}

// Returns false only when the view refuses the model; otherwise fills out and policy with one
// greedy sweep against V.
bool toolboxBellman(genericMDP& m, double beta, const double* V, double* out, int* policy) {
  modelView v;
  if (!v.build(m, "toolboxBellman")) return false;
  const visitOrder order(v);
  bestActionChooser choose(false);
  engine::greedySweep(order, choose, const_cast<double*>(V), out, policy, discounted{v, beta});
  return true;
}

bool toolboxBackward(genericMDP& m, double beta, int steps, double* V, int* policy) {
  modelView v;
  if (!v.build(m, "toolboxBackward")) return false;
  const int n = v.nbStates;
  const visitOrder order(v);
  const discounted q{v, beta};
  bestActionChooser choose(false);
  // Runs from the last stage down because row t is computed from row t + 1. Example with steps = 2
  // and n = 3: V[6..8] hold the terminal values, t = 1 writes V[3..5] from them, then t = 0 writes
  // V[0..2] from V[3..5]. Policy rows use the same offsets.
  for (int t = steps - 1; t >= 0; t--) {
    double* row = V + static_cast<size_t>(t) * n;
    engine::greedySweep(order, choose, row + n, row, policy + static_cast<size_t>(t) * n, q);
  }
  return true;
}

int toolboxRelativeValueIteration(genericMDP& m, double epsilon, int maxIter, double* V,
                                  int* policy, double* average, const solveOptions& options) {
  modelView v;
  if (!v.build(m, "toolboxRelativeValueIteration")) return -1;
  const int n = v.nbStates;
  const engine::solveContext run(options);
  const visitOrder order(v, run);
  // A beta of 1 turns the discounted step into the undiscounted one-step value.
  const discounted q{v, 1.0};
  bestActionChooser choose(false);
  cArray<double> next = zeroed<double>(n);
  double* W = next.get();
  double gain = 0.0;
  int k = 0;
  for (;;) {
    k++;
    engine::greedySweep(order, choose, V, W, policy, q);
    // The gain from the previous sweep (0 on the first sweep) is subtracted from every new value
    // before the change is measured.
    for (int s = 0; s < n; s++) W[s] = W[s] - gain;
    const double d = spanOf(W, V, n);
    // observe is called once per sweep and its answer is kept, because the stop test is needed
    // twice below.
    const bool more = run.observe(k, d);
    if (!more || d < epsilon || k == maxIter) {
      // This runs only on the stopping sweep: the average is the gain used plus the smallest
      // change. Example: with V = [0, 0], gain 0 and sweep values [3, 5], the average is 0 + 3 =
      // 3.
      double least = W[0] - V[0];
      for (int s = 1; s < n; s++) {
        const double c = W[s] - V[s];
        if (c < least) least = c;
      }
      *average = gain + least;
    }
    // V takes the new values before any return, and the next gain becomes the new value of the
    // last state. In the example above, the next sweep would subtract 5.
    copy(W, V, n);
    gain = V[n - 1];
    if (!more || d < epsilon || k == maxIter) return k;
  }
}

namespace {

// numpy's legacy MT19937 stream (RandomState): the 32-bit draw, the
// 53-bit double of random(), and randint's masked rejection.
struct legacyStream {
  // Holds the caller's 624-word state and read position, advanced in place, so consecutive calls
  // on the same arrays continue one stream.
  unsigned* key;
  int* pos;

  uint32_t next32() {
    // Once every word has been read, the whole state is regenerated and reading restarts at 0.
    if (*pos == 624) reload();
    uint32_t y = key[(*pos)++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    return y;
  }
  // Regenerates the state in three passes, so that indices past the end wrap to the start; the
  // last word pairs with word 0.
  void reload() {
    const uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
    int i = 0;
    uint32_t y;
    for (; i < 624 - 397; i++) {
      y = (key[i] & upper) | (key[i + 1] & lower);
      key[i] = key[i + 397] ^ (y >> 1) ^ (-(y & 1u) & matrix);
    }
    for (; i < 623; i++) {
      y = (key[i] & upper) | (key[i + 1] & lower);
      key[i] = key[i + 397 - 624] ^ (y >> 1) ^ (-(y & 1u) & matrix);
    }
    y = (key[623] & upper) | (key[0] & lower);
    key[623] = key[396] ^ (y >> 1) ^ (-(y & 1u) & matrix);
    *pos = 0;
  }
  double uniform() {
    // a keeps 27 high bits and b keeps 26, so a * 67108864 + b is a 53-bit integer and the
    // quotient lies in [0, 1). Each call consumes two words.
    const int32_t a = static_cast<int32_t>(next32() >> 5);
    const int32_t b = static_cast<int32_t>(next32() >> 6);
    return (a * 67108864.0 + b) / 9007199254740992.0;
  }
  // An integer in [0, high).
  int below(int high) {
    // mask is range with every bit set below its highest set bit, and masked draws above range are
    // rejected. Example: high = 5 gives range 4 and mask 7, so draws of 5, 6 or 7 are redrawn.
    // high = 1 returns 0 without consuming a draw.
    const uint32_t range = static_cast<uint32_t>(high - 1);
    if (range == 0) return 0;
    uint32_t mask = range;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    mask |= mask >> 16;
    uint32_t x;
    while ((x = (next32() & mask)) > range) {
    }
    return static_cast<int>(x);
  }
};

}  // namespace

// Returns false only when the view refuses the model. The order of random draws below (start
// state, greedy test, random action, next state) fixes the stream, so reordering them changes
// every run.
bool toolboxQLearning(genericMDP& m, double beta, const double* reward, bool perTransition,
                      int nIter, unsigned* key, int* pos, double* Q, double* discrepancy) {
  modelView v;
  if (!v.build(m, "toolboxQLearning")) return false;
  const int n = v.nbStates;
  const int A = v.nbActions;
  const actionRows* rows = v.rowTables();
  legacyStream rng{key, pos};
  // Gives the slice of row s of action a: from 32-bit offsets, from wider offsets, or, when
  // neither exists, from a fixed width per state.
  auto rowBounds = [rows](int a, int s, long long& lo, long long& hi) {
    const actionRows& r = rows[a];
    if (r.off32 != nullptr) {
      lo = r.off32[s];
      hi = r.off32[s + 1];
    } else if (r.off != nullptr) {
      lo = r.off[s];
      hi = r.off[s + 1];
    } else {
      lo = static_cast<long long>(s) * r.width;
      hi = lo + r.width;
    }
  };
  // Returns the best Q of state s. Ties go to the lowest action, since only a strictly larger
  // entry replaces the current best.
  auto best = [&](int s, int* arg) {
    const double* row = Q + static_cast<size_t>(s) * A;
    double b = row[0];
    int at = 0;
    for (int a = 1; a < A; a++)
      if (row[a] > b) {
        b = row[a];
        at = a;
      }
    if (arg != nullptr) *arg = at;
    return b;
  };
  int s = rng.below(n);
  for (int k = 1; k <= nIter; k++) {
    // Every 100 steps the walk restarts from a uniformly drawn state.
    if (k % 100 == 0) s = rng.below(n);
    const double pn = rng.uniform();
    int a;
    // The action is greedy with probability 1 - 1/ln(k + 2), which grows with k. At k = 1 that
    // probability is about 0.09, so early steps mostly draw a random action, which consumes one
    // more draw.
    if (pn < (1 - (1 / std::log(static_cast<double>(k + 2)))))
      best(s, &a);
    else
      a = rng.below(A);
    // The next state: the first whose cumulated probability reaches the
    // draw (the last state when none does; a draw of exactly 0 gives the
    // last state too, as index -1 does in pymdptoolbox).
    const double u = rng.uniform();
    double p = 0.0;
    int next = -1;
    long long lo, hi;
    rowBounds(a, s, lo, hi);
    for (long long e = lo; e < hi && p < u; e++) {
      next = rows[a].cols[e];
      p = p + rows[a].vals[e];
    }
    if (p < u || next < 0) next = n - 1;
    const double r = perTransition ? reward[(static_cast<size_t>(a) * n + s) * n + next]
                                   : reward[static_cast<size_t>(s) * A + a];
    double& cell = Q[static_cast<size_t>(s) * A + a];
    const double delta = r + beta * best(next, nullptr) - cell;
    // The step size 1/sqrt(k + 2) shrinks as k grows. At k = 2 it is 0.5, so Q moves half way
    // toward the target.
    const double dQ = (1 / std::sqrt(static_cast<double>(k + 2))) * delta;
    cell = cell + dQ;
    s = next;
    // discrepancy has one slot per step, indexed from 0.
    discrepancy[k - 1] = std::fabs(dQ);
  }
  return true;
}

}  // namespace zelvane
