#ifndef ZELVANE_MDP_ENGINE_ITERATION_H
#define ZELVANE_MDP_ENGINE_ITERATION_H

// The solver loops: the value-iteration loop (iterate, and the Jacobi value
// iteration built on it) and modified policy iteration. Every iterative
// solver of every criterion runs one of them.
//
// Every loop runs in a solve's context (solveContext.h): it polls the
// context for an interrupt before each sweep or pass (an interrupted solve
// throws, releasing what it allocated) and tells the context's observer
// (iteration index from 1, the distance just measured) after each
// iteration; the observer's false stops the loop as if maxIter had been
// reached.

#include <utility>

#include "mdp/engine/bestAction.h"
#include "mdp/engine/distance.h"
#include "mdp/engine/solveContext.h"
#include "mdp/engine/sweep.h"
#include "util/cArray.h"

namespace zelvane {
namespace engine {

// Where a loop ended: the sweep (or outer iteration) count, the distance it
// reports, the gain estimate of the sweep that decided (0.0 unless the
// distance is a span), and whether the stopping rule was met (false when
// maxIter or the observer ended the loop first, or when the distance is
// NaN).
struct iterationEnd {
  int k = 0;
  double dist = 0.0;
  double gain = 0.0;
  bool converged = false;
};

// The report of a solve that ended at `end` after `seconds`.
inline solveReport reportOf(const iterationEnd& end, double seconds) {
  solveReport r;
  r.iterations = end.k;
  r.distance = end.dist;
  r.converged = end.converged;
  r.seconds = seconds;
  return r;
}

// The value-iteration loop: sweep k (counted from done + 1) is step(gain),
// which runs the sweep, returns its distance and may store a gain estimate
// in gain. Runs while the distance is above threshold and k < maxIter (at
// least once). `done` counts steps the caller made before the loop, so that
// they count towards maxIter and the reported count.
template <class Step>
iterationEnd iterate(solveContext& run, double threshold, int maxIter, Step step,
                     int done = 0) {
  iterationEnd end;
  end.k = done;
  for (;;) {
    run.poll();
    end.k++;
    end.dist = step(end.gain);
    const bool more = run.observe(end.k, end.dist);
    if (!(more && end.dist > threshold && end.k < maxIter)) {
      end.converged = end.dist <= threshold;
      return end;
    }
  }
}

// Jacobi value iteration from the values in prev: sweep k writes the greedy
// values of q against prev into next and the choices into pol; the two
// arrays then trade places. On return prev holds the last sweep's values,
// pol its choices.
template <class Q, class P>
iterationEnd jacobiValueIteration(solveContext& run, const visitOrder& o,
                                  bestActionChooser& choose, const Q& q,
                                  double threshold, int maxIter,
                                  cArray<double>& prev, cArray<double>& next,
                                  P* pol) {
  const int n = o.v.nbStates;
  return iterate(
      run, threshold, maxIter,
      [&](double& gain) {
        greedySweep(o, choose, prev.get(), next.get(), pol, q);
        const double d =
            distanceOf(q.distance, next.get(), prev.get(), n, &gain);
        next.swap(prev);
        return d;
      });
}

// The policy a solver's sweeps write, for a solution that takes an int per
// state. While the sweeps run it holds one byte per state when every choice
// fits in one: the sweeps offer the actions 0..m-1 in index order (so the
// chosen actions, and the action 0 carried before any is chosen, are below
// m) and m <= 256. Otherwise it holds the ints themselves. with(f) hands f
// the array, so that the element type is settled once per solver call and
// the sweeps are instantiated for it. widened() makes the int array at the
// end: a solver that releases its spare value array first never holds two
// value arrays and an int policy at once.
class sweptPolicy {
 public:
  sweptPolicy(const visitOrder& o, int states) : n(states) {
    if (o.indexOrder() && o.v.nbActions <= 256)
      narrow = zeroed<unsigned char>(n);
    else
      wide = zeroed<int>(n);
  }
  template <class F>
  decltype(auto) with(F&& f) {
    return narrow ? f(narrow.get()) : f(wide.get());
  }
  // The choices as an int array; the narrow one is released.
  cArray<int> widened() {
    if (!narrow) return std::move(wide);
    cArray<int> out = zeroed<int>(n);
    for (int s = 0; s < n; s++) out[s] = narrow[s];
    narrow.reset();
    return out;
  }

 private:
  int n;
  cArray<unsigned char> narrow;
  cArray<int> wide;
};

// Settings of a modified policy iteration.
struct policyIterationSettings {
  double threshold;  // the outer loop converges when d < threshold
  int maxIter;       // outer iterations
  double delta;      // evaluation tolerance
  int maxInIter;     // evaluation sweeps per outer iteration
  bool shrinkDelta;  // delta /= 3.15 when d < delta without convergence
};

// Modified policy iteration from the values in W. Each outer iteration k
// improves W into U (greedy sweep of the criterion c, choices in pol) at
// distance d. When d < threshold it has converged: W receives U. Otherwise
// usable(pol) vets the policy (false ends the loop: ok = false), then
// evaluation passes of c.evaluationSweeps policy sweeps each run from U
// until a pass's distance e is at most delta or maxInIter sweeps are made.
// After maxIter outer iterations (or when the observer, told (k, d),
// declines) W keeps the improvement's input and the reported distance is e;
// otherwise W takes the evaluated values and the next iteration starts.
// The gain is that of the last improvement.
template <class Criterion, class P, class Usable>
iterationEnd modifiedPolicyIteration(solveContext& run, const Criterion& c, const visitOrder& o,
                                     bestActionChooser& choose,
                                     const policyIterationSettings& p,
                                     cArray<double>& W, cArray<double>& U, P* pol,
                                     Usable usable, bool& ok) {
  const int n = o.v.nbStates;
  double delta = p.delta;
  iterationEnd end;
  ok = true;
  for (;;) {
    run.poll();
    end.k++;
    greedySweep(o, choose, W.get(), U.get(), pol, c);
    const double d = distanceOf(c.distance, U.get(), W.get(), n, &end.gain);
    const bool more = run.observe(end.k, d);
    if (d < p.threshold) {
      end.dist = d;
      end.converged = true;
      W.swap(U);  // the improvement's result is returned
      return end;
    }
    // The tolerance reduced here stays reduced for later iterations.
    if (p.shrinkDelta && d < delta) delta = delta / 3.15;
    if (!usable(pol)) {
      ok = false;
      return end;
    }
    // Evaluation from U: each sweep reads U and writes a scratch array X,
    // then the two trade places, so U always holds the latest iterate. X is
    // W, whose values are not read again, except in the last iteration,
    // which returns W as it is: only then does X take memory of its own.
    // The sweep count is wide so that a huge maxInIter cannot overflow it.
    const bool last = end.k >= p.maxIter || !more;
    cArray<double> own;
    if (last) own = zeroed<double>(n);
    cArray<double>& X = last ? own : W;
    long long sweeps = 0;
    double e;
    do {
      run.poll();
      for (int i = 0; i < c.evaluationSweeps; i++) {
        policySweep(o, pol, U.get(), X.get(), c);
        U.swap(X);
        sweeps++;
      }
      e = distanceOf(c.distance, U.get(), X.get(), n, nullptr);
    } while (e > delta && sweeps < p.maxInIter);

    if (last) {
      // W still holds the input of this iteration's improvement, which is
      // what comes back; the evaluated values are dropped.
      end.dist = e;
      return end;
    }
    W.swap(U);
  }
}

}  // namespace engine
}  // namespace zelvane

#endif
