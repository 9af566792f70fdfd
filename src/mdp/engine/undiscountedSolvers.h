#ifndef ZELVANE_MDP_ENGINE_UNDISCOUNTEDSOLVERS_H
#define ZELVANE_MDP_ENGINE_UNDISCOUNTEDSOLVERS_H

// The solvers the two undiscounted criteria (average and total reward)
// have in common, on the undiscounted one-step value; the criterion's
// distance (span for the average, largest difference for the total) is the
// only thing that differs. Each builds its own modelView for `who`, the
// operation named in messages ("Error in <who>: ..."), and reports where it
// stopped in `end`; the caller prints its completion line. Each runs in
// the solve's context `run` (threads, observer, interrupt check).

#include <cfloat>
#include <memory>

#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/distance.h"
#include "mdp/engine/handOver.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/solveContext.h"
#include "mdp/engine/sweep.h"
#include "util/cArray.h"

class genericMDP;
class solutionMDP;
class feedbackSolutionMDP;

namespace zelvane {
namespace engine {

// The same solvers over a view of either layout (a per-action model's or
// a state-major model's): the ones below that take a model build its view
// and run these, so both forms of a model give the same bits. `usable`
// vets each policy of modified policy iteration (as in
// discountedPolicyIteration); byIndex visits states from 0 and actions
// from a0 by contiguous index.
feedbackSolutionMDP* undiscountedValueIteration(solveContext& run, const modelView& v,
                                                bool minimise,
                                                double epsilon, int maxIter,
                                                distanceKind kind, iterationEnd& end);

template <class Usable>
feedbackSolutionMDP* undiscountedPolicyIteration(solveContext& run, const modelView& v,
                                                 bool minimise,
                                                 const policyIterationSettings& p,
                                                 distanceKind kind, bool byIndex, int a0,
                                                 Usable usable, iterationEnd& end) {
  const int n = v.nbStates;
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);
  const visitOrder order(v, run, byIndex, a0);
  sweptPolicy choices(order, n);
  cArray<double> W = zeroed<double>(n);
  cArray<double> U = zeroed<double>(n);
  bestActionChooser choose(minimise);
  bool ok;
  end = choices.with([&](auto* pol) {
    return modifiedPolicyIteration(run, undiscounted{v, kind}, order, choose, p, W, U, pol, usable,
                                   ok);
  });
  if (!ok) return nullptr;
  U.reset();  // before the solution's int policy is made
  cArray<int> policy = choices.widened();
  return handOver(std::move(sol), policy, W);
}

// Relative value iteration with reference state `ref` (in [0, n), checked
// by the caller): every sweep subtracts g, the best one-step value at the
// reference state, from each candidate before comparing, so the reference
// state stays at 0. A final greedy sweep on the last relative values gives
// the policy and the values returned (g not subtracted); the last g is
// left in `gain`. One chooser serves the whole call, g's choice included.
// usableAction(a) vets the action a state inherited where no action beat
// the starting bound (false: null returned, its message given).
template <class UsableAction>
feedbackSolutionMDP* relativeValueIteration(solveContext& run, const modelView& v,
                                            bool minimise, int ref,
                                            double epsilon, int maxIter,
                                            UsableAction usableAction, iterationEnd& end,
                                            double& gain) {
  const int n = v.nbStates;
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);
  cArray<int> policy = zeroed<int>(n);
  cArray<double> hOld = zeroed<double>(n);
  cArray<double> hNew = zeroed<double>(n);
  bestActionChooser choose(minimise);
  const visitOrder walk(v, run);
  const undiscounted q{v, distanceKind::span};
  double g = 0.0;
  // q minus g, for the sweeps of the relative values.
  const shiftedStep<undiscounted> relative{q, g};
  auto keepValue = [&hNew](int s, const bestActionChooser& c) { hNew[s] = c.bestValue(); };
  end = iterate(run, epsilon, maxIter, [&](double&) {
    g = bestValueAt(walk, choose, ref, hOld.get(), q);
    jacobiGreedySweep(walk, choose, hOld.get(), relative, keepValue);
    // n >= 1: the reference state exists, so the span is read from it on.
    const double d = distanceOf(distanceKind::span, hNew.get(), hOld.get(), n, nullptr);
    hNew.swap(hOld);
    return d;
  });
  gain = g;

  // Final greedy sweep of the last relative values (now in hOld) into
  // hNew. The value kept is Q at the chosen action: the best value itself
  // when some action won, and only where none beat the starting bound is it
  // recomputed for the inherited action, whose slot is checked first.
  double* h = hOld.get();
  double* w = hNew.get();
  greedySweep(walk, choose, h, w, policy.get(), q);
  const double bound = minimise ? DBL_MAX : -DBL_MAX;
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    if (w[s] != bound) continue;
    if (!usableAction(policy[s])) return nullptr;
    w[s] = q(s, policy[s], h);
  }
  return handOver(std::move(sol), policy, hNew);
}

// Value iteration from zeros, stopped by epsilon: a new solution of the
// model's states with the last sweep's values and choices. Null when the
// view refuses the model (message on stderr).
feedbackSolutionMDP* undiscountedValueIteration(solveContext& run, genericMDP& model,
                                                double epsilon, int maxIter,
                                                distanceKind kind,
                                                const char* who,
                                                iterationEnd& end);

// Modified policy iteration from zeros (settings as modifiedPolicyIteration,
// threshold = epsilon). byIndex visits states and actions by contiguous
// index from the first ones' indices (refused, null, unless
// indexedSweepsUsable). Returns a new solution of the model's states
// holding the last improvement's choices and the values modified policy
// iteration returns. Null when the view refuses the model, or (after a
// message from usablePolicy) when the policy names a slot the view did not
// check.
feedbackSolutionMDP* undiscountedPolicyIteration(
    solveContext& run, genericMDP& model, const policyIterationSettings& p, distanceKind kind,
    bool byIndex, const char* who, iterationEnd& end);

// Power method for a stationary policy, from its own values: sweep k
// writes U(s) = Q(s, pi(s); W) by the state walk, measures the span of
// U - W, and the arrays trade places while it is above epsilon and
// k < maxIter. Returns a new array of the last sweep's values (release with
// free), the gain in `end` being the midpoint of that sweep's extreme
// changes. Null when the view refuses the model, or, with the messages of
// asPolicy, coversModel or usableAction, when policy is not a
// feedbackSolutionMDP covering the model with usable actions.
double* undiscountedPolicyCost(solveContext& run, genericMDP& model, solutionMDP* policy,
                               double epsilon, int maxIter, const char* who,
                               iterationEnd& end);

}  // namespace engine
}  // namespace zelvane

#endif
