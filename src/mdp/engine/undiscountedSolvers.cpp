/*
 * Each entry point reads the model through a modelView, runs one of the engine's shared iteration
 * loops on the undiscounted one-step value, and hands the values and choices to a new
 * feedbackSolutionMDP or a new value array. The model-taking overloads build the view, pass the
 * model's own minimise flag and forward to the view-taking forms, so both layouts share one code
 * path. A null return means the view or a policy check refused the input, and each check gives its
 * own message.
 */
#include "mdp/engine/undiscountedSolvers.h"

#include <memory>
#include <utility>

#include "mdp/engine/argumentChecks.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/handOver.h"
#include "mdp/genericMDP.h"
#include "solutions/feedbackSolutionMDP.h"

namespace zelvane {
namespace engine {

// Two zeroed arrays start the iteration. sweptPolicy lets the loop run on whichever policy type
// with() supplies, and that policy is widened to int afterwards; prev is what is handed over as
// the values.
feedbackSolutionMDP* undiscountedValueIteration(solveContext& run, const modelView& v,
                                                bool minimise,
                                                double epsilon, int maxIter,
                                                distanceKind kind, iterationEnd& end) {
  const int n = v.nbStates;
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);
  const visitOrder order(v, run);
  sweptPolicy choices(order, n);
  cArray<double> prev = zeroed<double>(n);
  cArray<double> next = zeroed<double>(n);
  bestActionChooser choose(minimise);
  end = choices.with([&](auto* pol) {
    return jacobiValueIteration(run, order, choose, undiscounted{v, kind}, epsilon,
                                maxIter, prev, next, pol);
  });
  next.reset();  // before the solution's int policy is made
  cArray<int> policy = choices.widened();
  return handOver(std::move(sol), policy, prev);
}

// Unlike the toolbox loops, this passes the model's own minimise flag, so the model's rule decides
// the direction.
feedbackSolutionMDP* undiscountedValueIteration(solveContext& run, genericMDP& model,
                                                double epsilon, int maxIter,
                                                distanceKind kind,
                                                const char* who,
                                                iterationEnd& end) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  return undiscountedValueIteration(run, v, model.minimises(), epsilon, maxIter, kind, end);
}

feedbackSolutionMDP* undiscountedPolicyIteration(
    solveContext& run, genericMDP& model, const policyIterationSettings& p, distanceKind kind,
    bool byIndex, const char* who, iterationEnd& end) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  // a0 stays 0 unless byIndex is set. In that case a0 is the action space's first index and the
  // model must pass indexedSweepsUsable.
  int a0 = 0;
  if (byIndex) {
    const int s0 = firstIndex(model.getStateSpace());
    a0 = firstIndex(model.getActionSpace());
    if (!indexedSweepsUsable(model, v, s0, a0, who)) return nullptr;
  }
  // The choices come from checked slots, except the chooser's initial
  // action 0 where nothing ever won: check before the sweeps read it
  // (out_of_range when there is no slot 0, as the plain sweep would).
  const visitOrder order(v, byIndex, a0);
  // Generic over the policy's element type, since with() may hand the loop differently typed
  // policies.
  auto usable = [&](const auto* pol) {
    return usablePolicy(model, order, pol, who);
  };
  return undiscountedPolicyIteration(run, v, model.minimises(), p, kind, byIndex, a0, usable,
                                     end);
}

double* undiscountedPolicyCost(solveContext& run, genericMDP& model, solutionMDP* policy,
                               double epsilon, int maxIter, const char* who,
                               iterationEnd& end) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int n = v.nbStates;
  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  // The solution must cover the model, and its actions must be usable, before any sweep reads
  // them.
  if (!coversModel(f, n, who, true, true)) return nullptr;
  const int* act = f->getAction();
  const visitOrder walk(v, run);
  if (!usablePolicy(model, walk, act, who)) return nullptr;

  cArray<double> W = zeroed<double>(n);
  cArray<double> U = zeroed<double>(n);
  // Seeds W from the solution's values, state by state in visit order.
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    W[s] = f->getValueIndex(s);
  }
  const undiscounted q{v, distanceKind::span};
  end = iterate(run, epsilon, maxIter, [&](double& gain) {
    policySweep(walk, act, W.get(), U.get(), q);
    const double d = distanceOf(distanceKind::span, U.get(), W.get(), n, &gain);
    // Swapping after measuring keeps the newest values in W, which is released to the caller as a
    // raw array.
    U.swap(W);
    return d;
  });
  return W.release();
}

}  // namespace engine
}  // namespace zelvane
