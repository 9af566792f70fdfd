#include "mdp/finiteHorizonDiscountedMDP.h"

#include <cstdio>
#include <iostream>

#include "mdp/engine/backwardInduction.h"

// What nobody validates is handled as in finiteHorizonMDP (horizon 0 or
// below, missing matrices, zero-filled rows of the solvers that do not
// apply). beta is used as given: any value, 0 and 1 included, defines a
// weighting of the future, and the computation is finite in H steps.

finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP(
    std::string rule, zelvaneSet* states, zelvaneSet* actions,
    std::vector<sparseMatrix*> trans, sparseMatrix* reward, int horizon,
    double beta)
    : genericMDP("discrete", rule, states, actions, trans, reward),
      horizon(horizon),
      criteria("finiteHorizonDiscounted"),
      beta(beta) {}

finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP(
    std::string rule, zelvaneSet* states, zelvaneSet* actions,
    std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards,
    int horizon, double beta)
    : genericMDP("discrete", rule, states, actions, trans, rewards),
      horizon(horizon),
      criteria("finiteHorizonDiscounted"),
      beta(beta) {}

finiteHorizonDiscountedMDP::~finiteHorizonDiscountedMDP() {}

// The two title lines go through std::cout, the rest through stdio; they
// stay in order because std::cout is kept synchronised with stdio.
void finiteHorizonDiscountedMDP::writeMDP() {
  std::cout << "##############################################\n" << std::endl;
  std::cout << "write Finite Horizon MDP with Discounted Costs\n" << std::endl;
  printf("MDP Criteria : %s \n", criteria.c_str());
  printf("Horizon: %d\n", horizon);
  printf("Discount Factor: %f\n", beta);
  genericMDP::writeMDP();
}

nonStationarySolutionMDP* finiteHorizonDiscountedMDP::valueIteration(
    double /*epsilon*/, int /*maxIter*/) {
  return zelvane::engine::backwardInduction(
      *this, zelvane::engine::horizonCriterion{horizon, true, beta},
      "finiteHorizonDiscountedMDP::valueIteration");
}

nonStationarySolutionMDP* finiteHorizonDiscountedMDP::valueIteration() {
  return valueIteration(0.0, 0);
}

nonStationarySolutionMDP* finiteHorizonDiscountedMDP::valueIterationGS(
    double /*epsilon*/, int /*maxIter*/) {
  return zelvane::engine::notRelevant(*this, horizon);
}

nonStationarySolutionMDP* finiteHorizonDiscountedMDP::policyIterationModified(
    double /*epsilon*/, int /*maxIter*/, double /*delta*/,
    int /*maxInIter*/) {
  return zelvane::engine::notRelevant(*this, horizon);
}

nonStationarySolutionMDP* finiteHorizonDiscountedMDP::policyIteration(
    int /*maxIter*/) {
  return zelvane::engine::notRelevant(*this, horizon);
}

double* finiteHorizonDiscountedMDP::policyCost(solutionMDP* policy,
                                               double /*epsilon*/,
                                               int /*maxIter*/) {
  return zelvane::engine::evaluatePolicy(
      *this, zelvane::engine::horizonCriterion{horizon, true, beta}, policy,
      "finiteHorizonDiscountedMDP::policyCost");
}

sparseMatrix* finiteHorizonDiscountedMDP::getChain(solutionMDP* policy) {
  return zelvane::engine::stepZeroChain(
      *this, policy, "finiteHorizonDiscountedMDP::getChain");
}
