#include "mdp/undiscountedModel.h"

#include <cstdio>

#include "mdp/averageMDP.h"
#include "mdp/engine/inducedChain.h"
#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/engine/solveContext.h"
#include "mdp/solvers.h"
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
using zelvane::solved;
using zelvane::solveOptions;

namespace {

// What differs between the two criteria, besides their own solvers.
struct criterionTraits {
  bool span;      // distance: span of the change (and a gain), or largest
  const char* valueIteration;           // names of the operations
  const char* policyIterationModified;  // in messages
  const char* getChain;
  const char* policyIterationDone;  // completion line of the policy
                                    // iteration, %d iterations, %e distance
};

const criterionTraits kAverage = {
    true, "averageMDP::valueIteration", "averageMDP::policyIterationModified",
    "averageMDP::getChain",
    "# policy Iteration Modified Done %d iterations. Final distance = %e\n"};

const criterionTraits kTotal = {
    false, "totalRewardMDP::valueIteration", "totalRewardMDP::policyIterationModified",
    "totalRewardMDP::getChain",
    "# value Iteration Modified Done %d iterations. Final distance = %e\n"};

template <class Model>
const criterionTraits& traits();
template <>
const criterionTraits& traits<averageMDP>() { return kAverage; }
template <>
const criterionTraits& traits<totalRewardMDP>() { return kTotal; }

}  // namespace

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
  return zelvane::valueIteration(static_cast<Model&>(*this), epsilon, maxIter)
      .solution.release();
}

template <class Model>
feedbackSolutionMDP* undiscountedModel<Model>::policyIterationModified(
    double epsilon, int maxIter, double delta, int maxInIter) {
  return zelvane::policyIterationModified(static_cast<Model&>(*this), epsilon, maxIter, delta,
                                          maxInIter)
      .solution.release();
}

namespace {

template <class Model>
solved<feedbackSolutionMDP> runValueIteration(Model& m, double epsilon, int maxIter,
                                              const solveOptions& options) {
  const criterionTraits& t = traits<Model>();
  const stopwatch clock;
  solveContext run(options);
  iterationEnd end;
  solved<feedbackSolutionMDP> r;
  r.solution.reset(undiscountedValueIteration(run, m, epsilon, maxIter, kindOf(t.span),
                                              t.valueIteration, end));
  if (!r.solution) return r;

  printf("# Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  withGain(r.solution.get(), t.span, end.gain);
  r.report = reportOf(end, clock.seconds());
  return r;
}

// policyIterationModified, with states and actions visited by contiguous
// index and the inner tolerance divided by 3.15 whenever an improvement's
// distance is below it when byIndex; `who` names the operation.
template <class Model>
solved<feedbackSolutionMDP> runPolicyIteration(Model& m, double epsilon, int maxIter,
                                               double delta, int maxInIter, bool byIndex,
                                               const char* who, const solveOptions& options) {
  const criterionTraits& t = traits<Model>();
  const stopwatch clock;
  const policyIterationSettings settings{epsilon, maxIter, delta, maxInIter,
                                         byIndex};
  solveContext run(options);
  iterationEnd end;
  solved<feedbackSolutionMDP> r;
  r.solution.reset(
      undiscountedPolicyIteration(run, m, settings, kindOf(t.span), byIndex, who, end));
  if (!r.solution) return r;

  printf(t.policyIterationDone, end.k, end.dist);
  withGain(r.solution.get(), t.span, end.gain);
  r.report = reportOf(end, clock.seconds());
  return r;
}

}  // namespace

namespace zelvane {

solved<feedbackSolutionMDP> valueIteration(averageMDP& m, double epsilon, int maxIter,
                                           const solveOptions& options) {
  return runValueIteration(m, epsilon, maxIter, options);
}

solved<feedbackSolutionMDP> valueIteration(totalRewardMDP& m, double epsilon, int maxIter,
                                           const solveOptions& options) {
  return runValueIteration(m, epsilon, maxIter, options);
}

solved<feedbackSolutionMDP> policyIterationModified(averageMDP& m, double epsilon, int maxIter,
                                                    double delta, int maxInIter,
                                                    const solveOptions& options) {
  return runPolicyIteration(m, epsilon, maxIter, delta, maxInIter, false,
                            traits<averageMDP>().policyIterationModified, options);
}

solved<feedbackSolutionMDP> policyIterationModifiedAA(averageMDP& m, double epsilon,
                                                      int maxIter, double delta, int maxInIter,
                                                      const solveOptions& options) {
  return runPolicyIteration(m, epsilon, maxIter, delta, maxInIter, true,
                            "averageMDP::policyIterationModifiedAA", options);
}

solved<feedbackSolutionMDP> policyIterationModified(totalRewardMDP& m, double epsilon,
                                                    int maxIter, double delta, int maxInIter,
                                                    const solveOptions& options) {
  return runPolicyIteration(m, epsilon, maxIter, delta, maxInIter, false,
                            traits<totalRewardMDP>().policyIterationModified, options);
}

}  // namespace zelvane

template <class Model>
sparseMatrix* undiscountedModel<Model>::getChain(solutionMDP* policy) {
  return inducedChain(*this, policy, traits<Model>().getChain);
}

template class undiscountedModel<averageMDP>;
template class undiscountedModel<totalRewardMDP>;
