#ifndef ZELVANE_MDP_ENGINE_CRITERION_H
#define ZELVANE_MDP_ENGINE_CRITERION_H

// A criterion, as the solver loops see it: a small value type that gives
//  - the one-step value q(s, a, V) of action a in state s against the
//    values V of the next step (operator()),
//  - `distance`: how two successive value vectors are compared,
//  - `evaluationSweeps`: how many policy sweeps one evaluation pass of
//    modified policy iteration makes before it measures its distance.
// The sweeps and loops of the engine are templates over it, so the one-step
// value is inlined into the hot loops. A new criterion is one more type
// here; every solver loop then works with it.
//
// Each one-step value performs its floating-point operations in the order
// written, which fixes the results bit for bit.

#include "mdp/engine/distance.h"
#include "mdp/engine/modelView.h"

namespace zelvane {
namespace engine {

// Infinite-horizon discounted: (row s of P_a) . V * beta + r(s, a).
// Evaluation passes of two sweeps, compared by their largest difference.
struct discounted {
  const modelView& v;
  double beta;
  distanceKind distance = distanceKind::largest;
  int evaluationSweeps = 2;

  double operator()(int s, int a, double* V) const {
    return v.matrix(a)->evaluateValueState(V, s) * beta + v.rewardOf(s, a);
  }
};

// Undiscounted (average and total reward): (row s of P_a) . V + r(s, a).
// The average criterion compares by span, the total reward by the largest
// difference; one sweep per evaluation pass.
struct undiscounted {
  const modelView& v;
  distanceKind distance;
  int evaluationSweeps = 1;

  double operator()(int s, int a, double* V) const {
    return v.matrix(a)->evaluateValueState(V, s) + v.rewardOf(s, a);
  }
};

// A step of a finite horizon that has a successor: the reward first, then
// the (discounted) expected value of the next step,
// r(s, a) + beta * (row s of P_a) . V, or r(s, a) + (row s of P_a) . V.
// The choice is made at compile time, outside the sweeps.
template <bool Discounted>
struct finiteStep {
  const modelView& v;
  double beta;  // read only when Discounted

  double operator()(int s, int a, double* V) const {
    const double future = v.matrix(a)->evaluateValueState(V, s);
    if (Discounted) return v.rewardOf(s, a) + beta * future;
    return v.rewardOf(s, a) + future;
  }
};

// The last step of a finite horizon: the one-step reward alone.
struct lastStep {
  const modelView& v;

  double operator()(int s, int a, double*) const { return v.rewardOf(s, a); }
};

}  // namespace engine
}  // namespace zelvane

#endif
