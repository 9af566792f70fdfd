#include "mdp/undiscountedModel.h"

#include <cstdio>

#include "mdp/averageMDP.h"
#include "mdp/engine/inducedChain.h"
#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/solveRecord.h"
#include "mdp/totalRewardMDP.h"

// What the solvers of both criteria do with models and arguments outside
// their contract:
//  - A missing reward matrix, an empty transition slot or a matrix too small
//    for the state space: the model view refuses it with an "Error in
//    <Model>::..." line on stderr and the solver returns null, instead of
//    reading through a null pointer.
//  - An empty state space: every sweep visits nothing and the distance of
//    two empty vectors is taken as 0 (a span has no first entry to start
//    from), so a solver stops after one sweep and returns an empty solution
//    (gain 0 for the average criterion).
//  - An empty action space: no action ever beats the starting bound, so the
//    values are that bound and the policy holds action 0, as the best-action
//    rule says; where a sweep would then read action 0's matrix, checked
//    access throws std::out_of_range as it does for any missing slot.
//  - epsilon, delta and the limits are taken as given: every loop is bounded
//    by its limit and runs at least once, so no value makes a run endless.
//  - A policy handed to policyCost or getChain must cover the model's
//    states with the arrays the operation reads; a smaller one, or one
//    without those arrays, prints an error on stderr and gives null rather
//    than reading past their end.

using namespace zelvane::engine;

template <>
const undiscountedModel<averageMDP>::criterionTraits
    undiscountedModel<averageMDP>::traits = {
        true, "averageMDP::valueIteration",
        "averageMDP::policyIterationModified", "averageMDP::getChain",
        "# policy Iteration Modified Done %d iterations. Final distance = %e\n"};

template <>
const undiscountedModel<totalRewardMDP>::criterionTraits
    undiscountedModel<totalRewardMDP>::traits = {
        false, "totalRewardMDP::valueIteration",
        "totalRewardMDP::policyIterationModified", "totalRewardMDP::getChain",
        "# value Iteration Modified Done %d iterations. Final distance = %e\n"};

namespace {

distanceKind kindOf(bool span) {
  return span ? distanceKind::span : distanceKind::largest;
}

// The span's gain estimate goes into the solution, average-cost line on;
// the total reward has no gain and leaves that line off.
feedbackSolutionMDP* withGain(feedbackSolutionMDP* sol, bool span,
                              double gain) {
  if (span) {
    sol->setIndAvg(true);
    sol->setAvgCost(gain);
  }
  return sol;
}

}  // namespace

template <class Model>
undiscountedModel<Model>::undiscountedModel(std::string rule,
                                            zelvaneSet* states,
                                            zelvaneSet* actions,
                                            std::vector<sparseMatrix*> trans,
                                            sparseMatrix* reward)
    : genericMDP("discrete", rule, states, actions, trans, reward) {}

template <class Model>
undiscountedModel<Model>::undiscountedModel(
    std::string rule, zelvaneSet* states, zelvaneSet* actions,
    std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards)
    : genericMDP("discrete", rule, states, actions, trans, rewards) {}

template <class Model>
undiscountedModel<Model>::undiscountedModel(std::string rule,
                                            zelvaneSet* states,
                                            zelvaneSet* actions,
                                            sparseMatrix* reward)
    : genericMDP("discrete", rule, states, actions, reward) {}

template <class Model>
feedbackSolutionMDP* undiscountedModel<Model>::valueIteration(double epsilon,
                                                              int maxIter) {
  iterationEnd end;
  feedbackSolutionMDP* sol =
      undiscountedValueIteration(*this, epsilon, maxIter, kindOf(traits.span),
                                 traits.valueIteration, end);
  if (sol == nullptr) return nullptr;

  printf("# Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist, end.converged);
  return withGain(sol, traits.span, end.gain);
}

template <class Model>
feedbackSolutionMDP* undiscountedModel<Model>::policyIterationModified(
    double epsilon, int maxIter, double delta, int maxInIter) {
  return runPolicyIteration(epsilon, maxIter, delta, maxInIter, false,
                            traits.policyIterationModified);
}

template <class Model>
feedbackSolutionMDP* undiscountedModel<Model>::runPolicyIteration(
    double epsilon, int maxIter, double delta, int maxInIter, bool byIndex,
    const char* who) {
  const policyIterationSettings settings{epsilon, maxIter, delta, maxInIter,
                                         byIndex};
  iterationEnd end;
  feedbackSolutionMDP* sol = undiscountedPolicyIteration(
      *this, settings, kindOf(traits.span), byIndex, who, end);
  if (sol == nullptr) return nullptr;

  printf(traits.policyIterationDone, end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist, end.converged);
  return withGain(sol, traits.span, end.gain);
}

template <class Model>
sparseMatrix* undiscountedModel<Model>::getChain(solutionMDP* policy) {
  return inducedChain(*this, policy, traits.getChain);
}

template class undiscountedModel<averageMDP>;
template class undiscountedModel<totalRewardMDP>;
