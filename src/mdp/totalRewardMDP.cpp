#include "mdp/totalRewardMDP.h"

#include <cstdio>
#include <iostream>

#include "mdp/engine/inducedChain.h"
#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/solveRecord.h"
#include "solutions/feedbackSolutionMDP.h"

// What the solvers do with models and arguments outside their contract:
//  - A missing reward matrix, an empty transition slot or a matrix too small
//    for the state space: the model view refuses it with an "Error in
//    totalRewardMDP::..." line on stderr and the solver returns null,
//    instead of reading through a null pointer.
//  - An empty state space: the sweeps visit nothing, every distance is 0
//    and the solvers return an empty solution after their first sweep (the
//    power method's span of nothing is taken as 0 as well).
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

totalRewardMDP::totalRewardMDP(std::string rule, zelvaneSet* states,
                               zelvaneSet* actions,
                               std::vector<sparseMatrix*> trans,
                               sparseMatrix* reward)
    : genericMDP("discrete", rule, states, actions, trans, reward),
      criteria("total reward") {}

totalRewardMDP::totalRewardMDP(std::string rule, zelvaneSet* states,
                               zelvaneSet* actions,
                               std::vector<sparseMatrix*> trans,
                               std::vector<sparseMatrix*> rewards)
    : genericMDP("discrete", rule, states, actions, trans, rewards),
      criteria("total reward") {}

totalRewardMDP::totalRewardMDP(std::string rule, zelvaneSet* states,
                               zelvaneSet* actions, sparseMatrix* reward)
    : genericMDP("discrete", rule, states, actions, reward),
      criteria("total reward") {}

totalRewardMDP::~totalRewardMDP() {}

void totalRewardMDP::writeMDP() {
  puts("#############################################");
  puts("write total Reward MDP");
  printf("MDP Criteria : %s \n", criteria.c_str());
  genericMDP::writeMDP();
}

feedbackSolutionMDP* totalRewardMDP::valueIteration(double epsilon,
                                                    int maxIter) {
  iterationEnd end;
  feedbackSolutionMDP* sol = undiscountedValueIteration(
      *this, epsilon, maxIter, distanceKind::largest,
      "totalRewardMDP::valueIteration", end);
  if (sol == nullptr) return nullptr;

  printf("# Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist);
  return sol;
}

feedbackSolutionMDP* totalRewardMDP::policyIterationModified(double epsilon,
                                                             int maxIter,
                                                             double delta,
                                                             int maxInIter) {
  const policyIterationSettings settings{epsilon, maxIter, delta, maxInIter,
                                         false};
  iterationEnd end;
  feedbackSolutionMDP* sol = undiscountedPolicyIteration(
      *this, settings, distanceKind::largest, false,
      "totalRewardMDP::policyIterationModified", end);
  if (sol == nullptr) return nullptr;

  printf("# value Iteration Modified Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist);
  return sol;
}

feedbackSolutionMDP* totalRewardMDP::valueIterationGS(double /*epsilon*/,
                                                      int /*maxIter*/) {
  puts("#valueIterationGS Not Implemented \t return NULL");
  return nullptr;
}

feedbackSolutionMDP* totalRewardMDP::policyIteration(int /*maxIter*/) {
  puts("# policyIteration Not Implemented \t return NULL");
  return nullptr;
}

// Power method from the policy's own values. The stop is decided by the
// span of the change, not its largest entry: values that all grow by the
// same amount count as settled.
double* totalRewardMDP::policyCost(solutionMDP* policy, double epsilon,
                                   int maxIter) {
  iterationEnd end;
  double* cost = undiscountedPolicyCost(*this, policy, epsilon, maxIter,
                                        "totalRewardMDP::policyCost", end);
  if (cost == nullptr) return nullptr;

  std::cout << "# Power method Done. With " << end.k << " iterations and  final distance: " << end.dist
            << std::endl;
  return cost;
}

sparseMatrix* totalRewardMDP::getChain(solutionMDP* policy) {
  return inducedChain(*this, policy, "totalRewardMDP::getChain");
}
