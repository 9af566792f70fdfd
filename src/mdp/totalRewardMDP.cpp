#include "mdp/totalRewardMDP.h"

#include <cstdio>
#include <iostream>

#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/engine/solveContext.h"
#include "solutions/feedbackSolutionMDP.h"

// Beyond what undiscountedModel says of both criteria: the power method's
// span of an empty state space is taken as 0 as well.

using namespace zelvane::engine;

totalRewardMDP::~totalRewardMDP() {}

void totalRewardMDP::writeMDP() {
  puts("#############################################");
  puts("write total Reward MDP");
  printf("MDP Criteria : %s \n", criteria.c_str());
  genericMDP::writeMDP();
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
  const zelvane::solveOptions options;
  solveContext run(options);
  iterationEnd end;
  double* cost = undiscountedPolicyCost(run, *this, policy, epsilon, maxIter,
                                        "totalRewardMDP::policyCost", end);
  if (cost == nullptr) return nullptr;

  std::cout << "# Power method Done. With " << end.k << " iterations and  final distance: " << end.dist
            << std::endl;
  return cost;
}
