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
#include "mdp/engine/sweep.h"
#include "mdp/solveRecord.h"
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
  }
};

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
    const sparseMatrix* P = v.matrix(a);
    for (int s = 0; s < v.nbStates; s++) {
      const int len = P->rowLength(s);
      const double* x = P->rowValues(s);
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
      const sparseMatrix* P = v.matrix(v.action(ja));
      const int len = P->rowLength(s);
      const int* c = P->rowColumns(s);
      const double* x = P->rowValues(s);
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
  sweeper(const modelView& view, double beta, bool minimise, int threads)
      : v(view),
        order(view),
        q{view, beta},
        isMin(minimise),
        pool(threads),
        nbBlocks((view.nbStates + kBlock - 1) / kBlock),
        ranges(static_cast<size_t>(nbBlocks)) {}

  // out = T in (greedy), pol the choices. With out == in, one in-place
  // (Gauss-Seidel) sweep in walk order; only a one-thread pool may run it.
  changeRange greedy(double* in, double* out, int* pol) {
    auto body = [&](int b) {
      int lo, hi;
      blockOf(b, lo, hi);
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
            r.add(x - in[s]);
            out[s] = x;
            pol[s] = c.chosenAction();
          },
          lo, hi);
      ranges[b] = r;
    };
    pool.forEach(nbBlocks, body);
    return folded();
  }

  // out = T_pi in, pi = pol.
  changeRange evaluate(const int* pol, double* in, double* out) {
    auto body = [&](int b) {
      int lo, hi;
      blockOf(b, lo, hi);
      changeRange r;
      engine::policySweep(
          order, pol, in, q,
          [&](int s, double x) {
            r.add(x - in[s]);
            out[s] = x;
          },
          lo, hi);
      ranges[b] = r;
    };
    pool.forEach(nbBlocks, body);
    return folded();
  }

  // x[s] += c for every state.
  void shift(double* x, double c) {
    auto body = [&](int b) {
      int lo, hi;
      blockOf(b, lo, hi);
      for (int k = lo; k < hi; k++) x[v.state(k)] += c;
    };
    pool.forEach(nbBlocks, body);
  }

 private:
  void blockOf(int b, int& lo, int& hi) const {
    lo = b * kBlock;
    hi = std::min(v.nbStates, lo + kBlock);
  }
  changeRange folded() const {
    changeRange r;
    for (const changeRange& b : ranges) r.merge(b);
    return r;
  }

  const modelView& v;
  visitOrder order;
  discounted q;
  bool isMin;
  workerPool pool;
  int nbBlocks;
  std::vector<changeRange> ranges;
};

}  // namespace

certifiedMethod chooseCertifiedMethod(double beta) {
  return beta <= 0.9 ? certifiedMethod::valueIteration
                     : certifiedMethod::inexactPolicyIteration;
}

feedbackSolutionMDP* certifiedSolve(discountedMDP& model,
                                    certifiedMethod method,
                                    const certifiedSettings& st,
                                    certifiedOutcome& out) {
  out = certifiedOutcome();
  const double beta = model.discount();
  if (!(beta >= 0.0 && beta < 1.0)) {
    fprintf(stderr, "Error in certifiedSolve: the discount factor %g is outside [0, 1). No solution returned.\n", beta);
    return nullptr;
  }
  if (!(st.epsilon >= 0.0) || !(st.policyEpsilon >= 0.0)) {
    fprintf(stderr, "Error in certifiedSolve: the tolerances must be nonnegative numbers. No solution returned.\n");
    return nullptr;
  }
  modelView v;
  if (!v.build(model, kWho)) return nullptr;
  if (v.nbActions == 0) {
    fprintf(stderr, "Error in certifiedSolve: the model has no action. No solution returned.\n");
    return nullptr;
  }
  modulus jacobi;
  long long entries = 0;
  if (!jacobiModulus(v, beta, jacobi, entries)) return nullptr;
  if (method == certifiedMethod::automatic) method = chooseCertifiedMethod(beta);
  out.method = method;
  const bool gs = method == certifiedMethod::gaussSeidel;
  const modulus improve = gs ? gaussSeidelModulus(v, beta) : jacobi;

  const int n = v.nbStates;
  cArray<double> V = zeroed<double>(n);  // input of the improvement
  cArray<double> U = zeroed<double>(n);  // its result
  cArray<double> W = zeroed<double>(n);  // scratch of the evaluations
  cArray<int> policy = zeroed<int>(n);
  std::unique_ptr<feedbackSolutionMDP> sol = engine::emptySolution(n);
  const bool oneThread = gs || entries < kThreadedEntries;
  sweeper sweep(v, beta, model.minimises(), oneThread ? 1 : st.threads);
  const double target = std::min(2.0 * st.epsilon, st.policyEpsilon);
  if (st.recordHistory) out.history.reserve(64);

  bounds b;
  for (;;) {
    out.iterations++;
    out.sweeps++;
    // The Gauss-Seidel sweep works in place, in U.
    const changeRange d = gs ? sweep.greedy(U.get(), U.get(), policy.get())
                             : sweep.greedy(V.get(), U.get(), policy.get());
    b = boundsOf(d, improve);
    out.gap = b.gap;
    if (st.recordHistory) out.history.push_back(b.gap);
    out.certified = b.gap <= target;
    if (st.observer && !st.observer(out.iterations, b.gap) && !out.certified)
      out.stopped = true;
    if (out.certified || out.stopped || out.iterations >= st.maxIter) break;

    switch (method) {
      case certifiedMethod::valueIteration:
        V.swap(U);
        break;
      case certifiedMethod::gaussSeidel:
      case certifiedMethod::automatic:  // replaced above
        break;
      case certifiedMethod::modifiedPolicyIteration:
        for (int c = 0; c < st.innerSweeps; c++) {
          sweep.evaluate(policy.get(), U.get(), W.get());
          out.sweeps++;
          U.swap(W);
        }
        V.swap(U);
        break;
      case certifiedMethod::inexactPolicyIteration: {
        const double tolerance = st.forcing * b.gap;
        for (int c = 0; c < st.innerCap; c++) {
          const bounds e =
              boundsOf(sweep.evaluate(policy.get(), U.get(), W.get()), jacobi);
          out.sweeps++;
          U.swap(W);
          if (e.gap <= tolerance) {
            sweep.shift(U.get(), e.offset);
            break;
          }
        }
        V.swap(U);
        break;
      }
    }
  }

  if (std::isfinite(b.offset) && b.offset != 0.0) sweep.shift(U.get(), b.offset);
  recordSolveEnd(out.iterations, out.gap);
  return engine::handOver(std::move(sol), policy, U);
}

}  // namespace zelvane
