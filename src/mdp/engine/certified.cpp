#include "mdp/engine/certified.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "matrix/sparseMatrix.h"
#include "mdp/discountedMDP.h"
#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/handOver.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/solveContext.h"
#include "mdp/engine/sweep.h"
#include "solutions/feedbackSolutionMDP.h"
#include "util/cArray.h"
#include "util/workerPool.h"

namespace zelvane {
namespace {

using engine::discounted;
using engine::visitOrder;

const char* const kWho = "certifiedSolve";

// States per block of a threaded sweep, as for the solvers' own sweeps.
// Blocks are fixed by the state count alone, so the work of each block is
// the same whatever the thread count.
constexpr int kBlock = engine::kSweepBlock;
// Below this many stored entries a sweep takes a few tens of microseconds,
// about what waking the other threads costs: such models run on one.
constexpr long long kThreadedEntries = 1LL << 18;

// How much a sweep operator shifts a constant added to its input: between
// lo c and hi c for c >= 0 (see the header).
struct modulus {
  double lo = 0.0;
  double hi = 0.0;
};

double upperTail(double c, const modulus& a) {
  return c >= 0.0 ? c * (a.hi / (1.0 - a.hi)) : c * (a.lo / (1.0 - a.lo));
}
double lowerTail(double c, const modulus& a) {
  return c >= 0.0 ? c * (a.lo / (1.0 - a.lo)) : c * (a.hi / (1.0 - a.hi));
}

// Extremes of the changes of a sweep. NaN is tracked apart, so that the
// result does not depend on where in the sweep a NaN appears.
struct changeRange {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  double size = 0.0;  // largest |value| of the sweep's results, when kept
  // When kept: the least of d + r and the largest of d - r over the
  // states, r the rounding of the state's own values (see roundingOf).
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  bool nan = false;

  void add(double d) {
    if (d != d) {
      nan = true;
      return;
    }
    if (d < lo) lo = d;
    if (d > hi) hi = d;
  }
  void merge(const changeRange& o) {
    nan = nan || o.nan;
    if (o.lo < lo) lo = o.lo;
    if (o.hi > hi) hi = o.hi;
    if (o.size > size) size = o.size;
    if (o.lowest < lowest) lowest = o.lowest;
    if (o.highest > highest) highest = o.highest;
  }
};

// The rounding a sweep may leave in the change of a state whose old and
// new values are x and y: kFloorSpacings spacings of doubles at their size.
double roundingOf(double x, double y) {
  return kFloorSpacings * std::numeric_limits<double>::epsilon() *
         (std::fabs(x) + std::fabs(y));
}

// The bounds of a sweep's changes: their width (gap) and the shift from the
// sweep's result to their midpoint. NaN when a change was NaN; a sweep over
// no state is exact.
struct bounds {
  double gap = 0.0;
  double offset = 0.0;
};

bounds boundsOf(const changeRange& r, const modulus& a) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (r.nan) return {nan, nan};
  if (r.lo > r.hi) return {0.0, 0.0};
  const double up = upperTail(r.hi, a);
  const double down = lowerTail(r.lo, a);
  return {up - down, 0.5 * (up + down)};
}

// The shift from a sweep's result to the bound of its changes on the side
// the policy methods keep their values on: the lower bound when
// maximising, the upper one when minimising. Shifted so, the result V of
// a sweep of T (or of a policy's T_pi) satisfies T V >= V when maximising
// (T V <= V when minimising): the sweeps that follow can only move the
// values towards V*, never past it. 0 for a NaN change or no state.
double safeShift(const changeRange& r, const modulus& a, bool isMin) {
  if (r.nan || r.lo > r.hi) return 0.0;
  return isMin ? upperTail(r.hi, a) : lowerTail(r.lo, a);
}

// Checks that every stored transition entry the sweeps read is a
// nonnegative number and gives the Jacobi modulus: beta times the smallest
// and the largest row sum, and the number of entries a sweep reads. False
// with a message otherwise.
bool jacobiModulus(const modelView& v, double beta, modulus& out,
                   long long& entries) {
  entries = 0;
  double rmin = std::numeric_limits<double>::infinity();
  double rmax = 0.0;
  for (int ja = 0; ja < v.nbActions; ja++) {
    const int a = v.action(ja);
    for (int s = 0; s < v.nbStates; s++) {
      const int len = v.rowLength(s, a);
      const double* x = v.rowValues(s, a);
      entries += len;
      double sum = 0.0;
      for (int k = 0; k < len; k++) {
        if (!(x[k] >= 0.0)) {
          fprintf(stderr, "Error in certifiedSolve: the transition matrix of action %d holds %g in row %d; the bounds need nonnegative entries. No solution returned.\n", a, x[k], s);
          return false;
        }
        sum += x[k];
      }
      rmin = std::min(rmin, sum);
      rmax = std::max(rmax, sum);
    }
  }
  if (rmin > rmax) rmin = rmax = 0.0;
  out.lo = beta * rmin;
  out.hi = beta * rmax;
  if (!(out.hi < 1.0)) {
    fprintf(stderr, "Error in certifiedSolve: the discount factor times the largest row sum is %g, not below 1: the sweeps need not converge. No solution returned.\n", out.hi);
    return false;
  }
  return true;
}

// The Gauss-Seidel modulus for in-place sweeps in walk order (see the
// header): lo_s and hi_s by the walk, the earlier states' factors applied
// to the entries that point to them.
modulus gaussSeidelModulus(const modelView& v, double beta) {
  const int n = v.nbStates;
  std::vector<int> rank;
  if (!v.statesInOrder()) {
    rank.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) rank[v.state(k)] = k;
  }
  std::vector<double> lo(static_cast<size_t>(n), 1.0);
  std::vector<double> hi(static_cast<size_t>(n), 1.0);
  modulus out{1.0, 0.0};
  for (int k = 0; k < n; k++) {
    const int s = v.state(k);
    double sLo = std::numeric_limits<double>::infinity();
    double sHi = 0.0;
    for (int ja = 0; ja < v.nbActions; ja++) {
      const int a = v.action(ja);
      const int len = v.rowLength(s, a);
      const int* c = v.rowColumns(s, a);
      const double* x = v.rowValues(s, a);
      double wLo = 0.0;
      double wHi = 0.0;
      for (int e = 0; e < len; e++) {
        const int j = c[e];
        const bool earlier = rank.empty() ? j < s : rank[j] < k;
        wLo += earlier ? x[e] * lo[j] : x[e];
        wHi += earlier ? x[e] * hi[j] : x[e];
      }
      sLo = std::min(sLo, wLo);
      sHi = std::max(sHi, wHi);
    }
    if (sLo > sHi) sLo = sHi = 0.0;
    lo[s] = beta * sLo;
    hi[s] = beta * sHi;
    out.lo = std::min(out.lo, lo[s]);
    out.hi = std::max(out.hi, hi[s]);
  }
  if (out.lo > out.hi) out = modulus{0.0, 0.0};
  return out;
}

// The sweeps of the methods, over fixed blocks of the state walk dealt to
// the threads of a pool; each returns the extremes of its changes.
class sweeper {
 public:
  // threads: the solve's pool, null for the calling thread alone.
  sweeper(const modelView& view, double beta, bool minimise, workerPool* threads)
      : v(view),
        order(view),
        q{view, beta},
        flow{view, beta},
        isMin(minimise),
        alone(1),
        pool(threads != nullptr ? *threads : alone),
        nbBlocks((view.nbStates + kBlock - 1) / kBlock),
        ranges(static_cast<size_t>(nbBlocks)),
        partial(static_cast<size_t>(nbBlocks)) {}

  // out = T in (greedy), pol the choices. With out == in, one in-place
  // (Gauss-Seidel) sweep in walk order; only a one-thread pool may run it.
  // keep: pol holds the last choices, and a state keeps its action unless
  // the new one is strictly better for `in` (a tie never changes the
  // policy, so the policy methods cannot cycle among equal actions).
  changeRange greedy(double* in, double* out, int* pol, bool keep = false) {
    forBlocks([&](int lo, int hi, int b) {
      bestActionChooser choose(isMin);
      // Kept in a local, not in ranges[b], so that the stores to out (which
      // may alias it as far as the compiler knows) do not reload it.
      changeRange r;
      // The old value is read before the new one is stored, so the change
      // is right for the in-place sweep too.
      engine::greedySweep(
          order, choose, in, q,
          [&](int s, const bestActionChooser& c) {
            const double x = c.bestValue();
            const double change = x - in[s];
            r.add(change);
            if (std::fabs(x) > r.size) r.size = std::fabs(x);
            const double slack = roundingOf(x, in[s]);
            if (change + slack < r.lowest) r.lowest = change + slack;
            if (change - slack > r.highest) r.highest = change - slack;
            out[s] = x;
            int a = c.chosenAction();
            // The one-step value read as the sweep reads it (same entries,
            // same order): equal means no gain.
            if (keep && a != pol[s] && q(s, pol[s], in) == x) a = pol[s];
            pol[s] = a;
          },
          lo, hi);
      ranges[b] = r;
    });
    return folded();
  }

  // out = T_pi in, pi = pol.
  changeRange evaluate(const int* pol, double* in, double* out) {
    forBlocks([&](int lo, int hi, int b) {
      changeRange r;
      engine::policySweep(
          order, pol, in, q,
          [&](int s, double x) {
            r.add(x - in[s]);
            out[s] = x;
          },
          lo, hi);
      ranges[b] = r;
    });
    return folded();
  }

  // y = (I - beta P_pi) x, pi = pol: the operator of the policy's linear
  // system, by the same policy sweep without the rewards.
  void applySystem(const int* pol, double* x, double* y) {
    forBlocks([&](int lo, int hi, int) {
      engine::policySweep(
          order, pol, x, flow, [&](int s, double px) { y[s] = x[s] - px; }, lo, hi);
    });
  }

  // x[s] += c for every state.
  void shift(double* x, double c) {
    forStates([&](int s) { x[s] += c; });
  }

  // The same, then with base: the better of x[s] and base[s] for the rule
  // (the larger when maximising) in every state.
  void shiftKeeping(double* x, double c, const double* base) {
    if (base == nullptr)
      shift(x, c);
    else if (isMin)
      forStates([&](int s) { x[s] = std::min(x[s] + c, base[s]); });
    else
      forStates([&](int s) { x[s] = std::max(x[s] + c, base[s]); });
  }

  // f(s) for every state.
  template <class F>
  void forStates(F f) {
    forBlocks([&](int lo, int hi, int) {
      for (int k = lo; k < hi; k++) f(v.state(k));
    });
  }

  // The extremes of f(s) over the states (f may update the state's cells
  // as it goes).
  template <class F>
  changeRange rangeOf(F f) {
    forBlocks([&](int lo, int hi, int b) {
      changeRange r;
      for (int k = lo; k < hi; k++) r.add(f(v.state(k)));
      ranges[b] = r;
    });
    return folded();
  }

  // The sum of f(s) over the states: each block summed in walk order, the
  // blocks' sums then added in block order, so that the thread count does
  // not change a bit of it.
  template <class F>
  double sum(F f) {
    forBlocks([&](int lo, int hi, int b) {
      double acc = 0.0;
      for (int k = lo; k < hi; k++) acc += f(v.state(k));
      partial[b] = acc;
    });
    double total = 0.0;
    for (double x : partial) total += x;
    return total;
  }

 private:
  // f(lo, hi, b) for every block b of walk positions [lo, hi), the blocks
  // dealt to the pool's threads.
  template <class F>
  void forBlocks(F f) {
    auto body = [&](int b) {
      const int lo = b * kBlock;
      f(lo, std::min(v.nbStates, lo + kBlock), b);
    };
    pool.forEach(nbBlocks, body);
  }
  changeRange folded() const {
    changeRange r;
    for (const changeRange& b : ranges) r.merge(b);
    return r;
  }

  // The discounted future alone, (row s of P_a) . V * beta, read as the
  // criteria read it (criterion.h).
  struct discountedFlow {
    engine::stepData d;
    double beta;

    discountedFlow(const modelView& view, double discount) : d(view), beta(discount) {}
    template <bool Ahead, rowsKind K = rowsKind::mixed>
    double at(int s, int a, double* V) const {
      return d.template row<Ahead, K>(s, a, V) * beta;
    }
    double operator()(int s, int a, double* V) const { return d.liveRow(s, a, V) * beta; }
  };

  static_assert(engine::hasFlatForm<discountedFlow>::value, "the policy system lost its flat form");
  const modelView& v;
  visitOrder order;
  discounted q;
  discountedFlow flow;
  bool isMin;
  workerPool alone;  // starts no thread
  workerPool& pool;
  int nbBlocks;
  std::vector<changeRange> ranges;
  std::vector<double> partial;
};

// The work arrays of the Krylov evaluation of its own, made when first
// needed. It needs five besides the iterate; the other two are buffers of
// the solve that hold nothing while it runs (see krylovEvaluate): a model
// of 5 entries per (state, action) stores 60 bytes per state of vectors
// instead of 76 against its 304 of arrays.
struct krylovSpace {
  cArray<double> r, p, v;
  void make(int n) {
    if (r) return;
    r = zeroed<double>(n);
    p = zeroed<double>(n);
    v = zeroed<double>(n);
  }
};

// Plain policy sweeps go on while each closes the bounds' gap by at least
// this factor, or when few more would reach the tolerance; a slower
// contraction (a slowly mixing chain under a discount close to 1) is left
// to the Krylov evaluation.
constexpr double kPlainRate = 0.5;
// An inexact evaluation that left the safe side cuts the forcing by this
// factor, down to the least.
constexpr double kForcingCut = 0.1;
// `automatic`: improvements of inexact policy iteration without a new lowest
// gap before it goes on by modified policy iteration.
constexpr int kQuickFallback = 5;
constexpr double kLeastForcing = 1e-6;
constexpr double kPlainSweepsLeft = 8.0;
constexpr long long kHandOverSweeps = 8;

bool plainSweepsSuffice(double gap, double previousGap, double tolerance) {
  const double rate = gap / previousGap;
  if (!(rate < 1.0)) return false;
  return rate <= kPlainRate || std::log(tolerance / gap) / std::log(rate) <= kPlainSweepsLeft;
}

// Evaluates the policy pol from the values in x by BiCGSTAB on its linear
// system (I - beta P_pi) X = r_pi, whose residual at x is the change of a
// policy sweep, T_pi x - x, and whose products are policy sweeps without
// the rewards (the engine's sweep). The recursive residual only proposes
// to stop: a policy sweep from x then decides, by the bounds it puts on
// V^pi (the Jacobi modulus). When they are at most `tolerance` apart, x
// receives that sweep's result, `last` its changes, and the answer is true.
// False when the iteration breaks down, stagnates (the sweep's gap did not
// halve between two checks: rounding or an awkward spectrum, eigenvalues
// of P_pi spread around a circle for a nearly deterministic chain, holds it
// back) or would need more than `budget` sweeps: x then holds the last
// iterate (`swept`: the result of a sweep from the stagnated one, `last`
// its changes) and the caller goes on from it by plain policy sweeps,
// which always converge. `sweeps` counts those made. Every reduction is summed by fixed blocks, so the thread
// count changes no bit.
// Two work arrays are borrowed: `idle`, whose contents the caller no longer
// needs (it is overwritten), holds the shadow residual; the checking
// sweep's scratch W holds t between the two products of a step, which
// ends before the next check writes W.
bool krylovEvaluate(engine::solveContext& run, sweeper& sw, const int* pol, cArray<double>& x,
                    cArray<double>& W, double* idle, krylovSpace& k, const modulus& jacobi,
                    double tolerance, long long budget, long long& sweeps, changeRange& last,
                    bool& swept) {
  double* r = k.r.get();
  double* rHat = idle;
  double* p = k.p.get();
  double* v = k.v.get();
  // W's buffer: a check that swaps it into x returns at once.
  double* t = W.get();
  // A policy sweep from x and its bounds: done when within tolerance;
  // stuck when the gap did not halve since the last check; in both cases x
  // takes the sweep's result and `last` its changes. Else the true
  // residual into r.
  enum class check { goOn, done, stuck };
  double checkedGap = std::numeric_limits<double>::infinity();
  swept = false;
  auto settled = [&]() {
    const changeRange d = sw.evaluate(pol, x.get(), W.get());
    const bounds e = boundsOf(d, jacobi);
    sweeps++;
    const bool done = e.gap <= tolerance;
    if (done || !(e.gap < 0.5 * checkedGap)) {
      x.swap(W);
      last = d;
      swept = true;
      return done ? check::done : check::stuck;
    }
    checkedGap = e.gap;
    const double* X = x.get();
    const double* Y = W.get();
    sw.forStates([&](int s) { r[s] = Y[s] - X[s]; });
    return check::goOn;
  };
  double rho = 1.0, alpha = 1.0, omega = 1.0;
  auto restart = [&]() {
    sw.forStates([&](int s) {
      rHat[s] = r[s];
      p[s] = 0.0;
      v[s] = 0.0;
    });
    rho = alpha = omega = 1.0;
  };
  check c = settled();
  if (c != check::goOn) return c == check::done;
  restart();
  while (sweeps + 3 <= budget) {
    run.poll();
    const double rhoNew = sw.sum([&](int s) { return rHat[s] * r[s]; });
    if (!std::isfinite(rhoNew) || rhoNew == 0.0) return false;
    const double step = (rhoNew / rho) * (alpha / omega);
    sw.forStates([&](int s) { p[s] = r[s] + step * (p[s] - omega * v[s]); });
    sw.applySystem(pol, p, v);
    sweeps++;
    const double rv = sw.sum([&](int s) { return rHat[s] * v[s]; });
    if (!std::isfinite(rv) || rv == 0.0) return false;
    alpha = rhoNew / rv;
    sw.forStates([&](int s) { r[s] -= alpha * v[s]; });
    sw.applySystem(pol, r, t);
    sweeps++;
    const double tt = sw.sum([&](int s) { return t[s] * t[s]; });
    omega = tt > 0.0 ? sw.sum([&](int s) { return t[s] * r[s]; }) / tt : 0.0;
    if (!std::isfinite(omega)) return false;
    double* X = x.get();
    const changeRange left = sw.rangeOf([&](int s) {
      X[s] += alpha * p[s] + omega * r[s];
      r[s] -= omega * t[s];
      return r[s];
    });
    rho = rhoNew;
    if (omega == 0.0 || boundsOf(left, jacobi).gap <= tolerance) {
      c = settled();
      if (c != check::goOn) return c == check::done;
      restart();
    }
  }
  return false;
}

// Whether the discount factor and the tolerances can give bounds; false
// with a message otherwise.
bool argumentsValid(double beta, const certifiedSettings& st) {
  if (!(beta >= 0.0 && beta < 1.0)) {
    fprintf(stderr, "Error in certifiedSolve: the discount factor %g is outside [0, 1). No solution returned.\n", beta);
    return false;
  }
  if (!(st.epsilon >= 0.0) || !(st.policyEpsilon >= 0.0)) {
    fprintf(stderr, "Error in certifiedSolve: the tolerances must be nonnegative numbers. No solution returned.\n");
    return false;
  }
  return true;
}

}  // namespace

certifiedMethod chooseCertifiedMethod(double beta) {
  return beta <= 0.9 ? certifiedMethod::valueIteration
                     : certifiedMethod::inexactPolicyIteration;
}

namespace {

struct namedMethod {
  const char* name;
  certifiedMethod method;
};
const namedMethod kMethodNames[] = {
    {"vi-bounds", certifiedMethod::valueIteration},
    {"gs-bounds", certifiedMethod::gaussSeidel},
    {"mpi-bounds", certifiedMethod::modifiedPolicyIteration},
    {"ipi", certifiedMethod::inexactPolicyIteration},
    {"auto", certifiedMethod::automatic},
};

}  // namespace

certifiedMethod certifiedMethodNamed(const std::string& name) {
  for (const namedMethod& m : kMethodNames)
    if (name == m.name) return m.method;
  throw std::invalid_argument("unknown certified method '" + name +
                              "' (vi-bounds, gs-bounds, mpi-bounds, ipi or auto)");
}

const char* certifiedMethodName(certifiedMethod method) {
  for (const namedMethod& m : kMethodNames)
    if (method == m.method) return m.name;
  return "?";
}

namespace {

feedbackSolutionMDP* certifiedRun(engine::solveContext& run, const modelView& v, double beta,
                                  bool isMin, certifiedMethod method,
                                  const certifiedSettings& st, certifiedReport& out);

// Runs f(context, report) in a context made from the options, timing it.
template <class F>
certifiedSolved timedRun(const solveOptions& options, F f) {
  certifiedSolved r;
  const engine::stopwatch clock;
  engine::solveContext run(options);
  r.solution.reset(f(run, r.report));
  r.report.seconds = clock.seconds();
  return r;
}

}  // namespace

certifiedSolved certifiedSolve(discountedMDP& model, certifiedMethod method,
                               const certifiedSettings& st, const solveOptions& options) {
  return timedRun(options, [&](engine::solveContext& run, certifiedReport& out) {
    // The arguments are checked before the model, as the view's own checks
    // come after them.
    if (!argumentsValid(model.discount(), st)) return static_cast<feedbackSolutionMDP*>(nullptr);
    modelView v;
    if (!v.build(model, kWho)) return static_cast<feedbackSolutionMDP*>(nullptr);
    return certifiedRun(run, v, model.discount(), model.minimises(), method, st, out);
  });
}

certifiedSolved certifiedSolve(const modelView& v, double beta, bool isMin,
                               certifiedMethod method, const certifiedSettings& st,
                               const solveOptions& options) {
  return timedRun(options, [&](engine::solveContext& run, certifiedReport& out) {
    return certifiedRun(run, v, beta, isMin, method, st, out);
  });
}

namespace {

feedbackSolutionMDP* certifiedRun(engine::solveContext& run, const modelView& v, double beta,
                                  bool isMin, certifiedMethod method,
                                  const certifiedSettings& st, certifiedReport& out) {
  if (!argumentsValid(beta, st)) return nullptr;
  if (v.nbActions == 0) {
    fprintf(stderr, "Error in certifiedSolve: the model has no action. No solution returned.\n");
    return nullptr;
  }
  modulus jacobi;
  long long entries = 0;
  if (!jacobiModulus(v, beta, jacobi, entries)) return nullptr;
  const bool automatic = method == certifiedMethod::automatic;
  if (automatic) method = chooseCertifiedMethod(beta);
  out.method = out.firstMethod = method;
  const bool gs = method == certifiedMethod::gaussSeidel;
  const modulus improve = gs ? gaussSeidelModulus(v, beta) : jacobi;

  const int n = v.nbStates;
  cArray<double> V = zeroed<double>(n);  // input of the improvement
  cArray<double> U = zeroed<double>(n);  // its result
  cArray<double> W = zeroed<double>(n);  // scratch of the evaluations
  // The improvement's result, kept through an inexact evaluation.
  cArray<double> B = method == certifiedMethod::inexactPolicyIteration ? zeroed<double>(n)
                                                                       : cArray<double>();
  cArray<int> policy = zeroed<int>(n);
  std::unique_ptr<feedbackSolutionMDP> sol = engine::emptySolution(n);
  const bool oneThread = gs || entries < kThreadedEntries;
  sweeper sweep(v, beta, isMin, oneThread ? nullptr : run.threads());
  krylovSpace krylov;
  const double target = std::min(2.0 * st.epsilon, st.policyEpsilon);
  if (st.recordHistory) out.history.reserve(64);

  bounds b;
  bool first = true;
  // Inexact policy iteration: a candidate on trial, the shift back to the
  // safe bound, whether the candidate kept the improvement's values (in B),
  // and the forcing in force.
  bool candidate = false;
  double retreat = 0.0;
  bool keepsBase = false;
  double forcing = st.forcing;
  bool safe = false;     // the values have been on the safe side
  int unsafeTrials = 0;  // candidates off it before that
  // `automatic`: inexact policy iteration's lowest gap after the first
  // improvement, and the improvements since; modified policy iteration
  // about to start on the safe side.
  double ipiLowest = std::numeric_limits<double>::infinity();
  int ipiSinceLowest = 0;
  bool mpiStarts = false;
  double lowestGap = std::numeric_limits<double>::infinity();
  int sinceLowest = 0;
  // `automatic` goes on by `next` from the values it has.
  auto handOver = [&](certifiedMethod next) {
    method = next;
    out.method = next;
    out.fellBack = true;
    mpiStarts = next == certifiedMethod::modifiedPolicyIteration;
    lowestGap = std::numeric_limits<double>::infinity();
    sinceLowest = 0;
  };
  for (;;) {
    run.poll();
    out.iterations++;
    out.sweeps++;
    // The Gauss-Seidel sweep works in place, in U.
    const bool policyMethod = method == certifiedMethod::modifiedPolicyIteration ||
                              method == certifiedMethod::inexactPolicyIteration;
    changeRange d = gs ? sweep.greedy(U.get(), U.get(), policy.get())
                       : sweep.greedy(V.get(), U.get(), policy.get(), policyMethod && !first);
    if (candidate) {
      // Inexact policy iteration's values on trial (see there). Off the
      // safe side by more than rounding, once values have been on the safe
      // side, they retreat to the safe bound of the evaluation (never
      // behind the improvement before it), the improvement is made again
      // from there and the forcing tightens. Before that the candidates go
      // on as they are, for at most kStallImprovements trials: a retreat
      // from values that never were on the safe side shifts every state by
      // the same amount, which costs states with small values all their
      // precision when others are huge.
      // State by state: a tolerance from the largest values would let
      // states with small values off the safe side unseen.
      candidate = false;
      if (!(isMin ? d.highest > 0.0 : d.lowest < 0.0)) {
        safe = true;
      } else {
        if (safe) forcing = std::max(forcing * kForcingCut, kLeastForcing);
        if (safe || ++unsafeTrials >= kStallImprovements) {
          sweep.shiftKeeping(V.get(), retreat, keepsBase ? B.get() : nullptr);
          safe = true;
          out.sweeps++;
          d = sweep.greedy(V.get(), U.get(), policy.get(), policyMethod);
        }
      }
    }
    b = boundsOf(d, improve);
    out.distance = b.gap;
    if (st.recordHistory) out.history.push_back(b.gap);
    // No vector of doubles lies closer to V* than the spacing of doubles
    // at the size of its values: a gap within a target below that spacing
    // is rounding, not a certificate.
    const double eps = std::numeric_limits<double>::epsilon();
    out.converged = b.gap <= target && target >= eps * d.size;
    // The gap that the sweeps' own rounding leaves: each change carries an
    // error of a few spacings of doubles at the size of the values, and
    // the tails multiply it by up to 1 / (1 - hi).
    out.floor = kFloorSpacings * eps * d.size / (1.0 - improve.hi);
    if (!run.observe(out.iterations, b.gap) && !out.converged)
      out.stopped = true;
    // Stalled: the gap is down to the rounding floor and has reached no new
    // low since the first half of the run (and for at least
    // kStallImprovements improvements). Bounds that still close reach new
    // lows far more often; rounding noise reaches them ever more rarely, so
    // a stalled run stops at about twice the length at which it stalled.
    // A gap that goes up and down far above the floor is progress still to
    // be made (the policy methods' gaps do that while their policy
    // changes), never a reason to stop.
    // A gap within the target whose target is below the spacing of doubles
    // has come as far as doubles go: it stalls at once.
    if (b.gap < lowestGap) {
      lowestGap = b.gap;
      sinceLowest = 0;
    } else {
      ++sinceLowest;
    }
    const bool noNewLow = sinceLowest >= std::max(kStallImprovements, out.iterations / 2);
    if (!out.converged && ((noNewLow && lowestGap <= out.floor) || b.gap <= target))
      out.stalled = true;
    if (out.converged || out.stopped || out.stalled || out.iterations >= st.maxIter) break;
    // Lost ground: the gap has reached no new low for as long as a stall
    // takes, far above the floor. The policy methods' values still move
    // towards V*, but their gap does not show it; `automatic` then goes on
    // by value iteration from where they are (their values are on the safe
    // side, so it too only moves towards V*).
    if (automatic && method != certifiedMethod::valueIteration && noNewLow)
      handOver(certifiedMethod::valueIteration);
    // Inexact policy iteration's gap goes up and down while its policy
    // settles, but on the models it suits it reaches new lows within a few
    // improvements once past the first (whose gap, from zero values, says
    // little). When it does not, `automatic` goes on by modified policy
    // iteration, whose values go one way only.
    if (method == certifiedMethod::inexactPolicyIteration && out.iterations > 1) {
      if (b.gap < ipiLowest) {
        ipiLowest = b.gap;
        ipiSinceLowest = 0;
      } else if (++ipiSinceLowest >= kQuickFallback && automatic) {
        handOver(certifiedMethod::modifiedPolicyIteration);
      }
    }

    switch (method) {
      case certifiedMethod::valueIteration:
        V.swap(U);
        break;
      case certifiedMethod::gaussSeidel:
      case certifiedMethod::automatic:  // replaced above
        break;
      case certifiedMethod::modifiedPolicyIteration: {
        // Started on the safe side of V* (see safeShift), the policy
        // sweeps move the values towards V* and never past it: the values
        // go one way only, whatever the gap does.
        if (first || mpiStarts) sweep.shift(U.get(), safeShift(d, improve, isMin));
        mpiStarts = false;
        changeRange e;
        for (int c = 0; c < st.innerSweeps; c++) {
          run.poll();
          e = sweep.evaluate(policy.get(), U.get(), W.get());
          out.sweeps++;
          U.swap(W);
        }
        // The last sweep's own bound on the policy's values, a free step.
        if (st.innerSweeps > 0) sweep.shift(U.get(), safeShift(e, jacobi, isMin));
        V.swap(U);
        break;
      }
      case certifiedMethod::inexactPolicyIteration: {
        // The evaluated values are moved to the midpoint of the bounds the
        // last evaluation sweep puts on the policy's values, and after the
        // first evaluation they never fall behind the improvement that
        // started it (state by state, the better of the two). The next
        // improvement checks that this candidate is on the safe side (T V
        // >= V when maximising, up to rounding); when it is not, the
        // values retreat to the safe bound of that sweep and the forcing
        // tightens: an inexact evaluation costs progress, never ground.
        if (safe) sweep.forStates([&](int s) { B[s] = U[s]; });
        const double tolerance = forcing * b.gap;
        double previousGap = std::numeric_limits<double>::infinity();
        bool krylovTried = false;
        bool krylovFailed = false;
        bool swept = false;  // U holds the result of a policy sweep, e its changes
        changeRange e;
        long long cap = st.innerCap;
        for (long long c = 0; c < cap;) {
          run.poll();
          e = sweep.evaluate(policy.get(), U.get(), W.get());
          const bounds eb = boundsOf(e, jacobi);
          out.sweeps++;
          c++;
          U.swap(W);
          swept = true;
          if (eb.gap <= tolerance) break;
          if (!krylovTried && c >= 2 && std::isfinite(eb.gap) &&
              !plainSweepsSuffice(eb.gap, previousGap, tolerance)) {
            krylovTried = true;
            krylov.make(n);
            long long used = 0;
            // V, the input of the improvement, is read again only after
            // V.swap(U) below has given it the evaluated values.
            const bool done = krylovEvaluate(run, sweep, policy.get(), U, W, V.get(), krylov, jacobi,
                                             tolerance, st.innerCap - c, used, e, swept);
            out.sweeps += used;
            c += used;
            if (done) break;
            // `automatic` does not wait for the plain sweeps: it goes on by
            // modified policy iteration, which needs no Krylov solve. (Not
            // at the rounding floor, where any evaluation stagnates.)
            if (automatic && tolerance > out.floor) {
              krylovFailed = true;
              break;
            }
            // Plain sweeps take over, for as many sweeps again as the
            // Krylov solver made (at least kHandOverSweeps): the candidate
            // they leave is on trial like any other.
            cap = std::min(cap, c + std::max(used, kHandOverSweeps));
            if (swept) previousGap = boundsOf(e, jacobi).gap;
            continue;
          }
          previousGap = eb.gap;
        }
        if (!swept) {
          e = sweep.evaluate(policy.get(), U.get(), W.get());
          out.sweeps++;
          U.swap(W);
        }
        const double mid = boundsOf(e, jacobi).offset;
        const double toMid = std::isfinite(mid) ? mid : 0.0;
        retreat = safeShift(e, jacobi, isMin) - toMid;
        keepsBase = safe;
        candidate = true;
        sweep.shiftKeeping(U.get(), toMid, keepsBase ? B.get() : nullptr);
        V.swap(U);
        if (krylovFailed) handOver(certifiedMethod::modifiedPolicyIteration);
        break;
      }
    }
    first = false;
  }

  if (std::isfinite(b.offset) && b.offset != 0.0) sweep.shift(U.get(), b.offset);
  return engine::handOver(std::move(sol), policy, U);
}

}  // namespace
}  // namespace zelvane
