#include "mdp/finiteHorizonMDP.h"

#include <cstdio>

#include "mdp/engine/backwardInduction.h"

// About what nobody validates:
//  - A horizon of 0 means no decision: valueIteration returns a solution
//    without steps, and policyCost has no step-0 row to return (null with
//    an error). A negative horizon makes every solution constructor throw
//    std::bad_array_new_length, which is what reaches the caller.
//  - A missing or undersized transition matrix is reported by every
//    operation that reads the model, even with H = 1, where backward
//    induction would not need it: a model is either usable or not,
//    whatever horizon it is solved for.
//  - The solutions returned by the solvers that do not apply are
//    zero-filled (every solution's rows are).

namespace {
zelvane::engine::horizonCriterion undiscounted(int horizon) {
  return zelvane::engine::horizonCriterion{horizon, false, 1.0};
}
}  // namespace

finiteHorizonMDP::finiteHorizonMDP(std::string rule, zelvaneSet* states,
                                   zelvaneSet* actions,
                                   std::vector<sparseMatrix*> trans,
                                   sparseMatrix* reward, int horizon)
    : genericMDP("discrete", rule, states, actions, trans, reward),
      horizon(horizon),
      criteria("finiteHorizon") {}

finiteHorizonMDP::finiteHorizonMDP(std::string rule, zelvaneSet* states,
                                   zelvaneSet* actions,
                                   std::vector<sparseMatrix*> trans,
                                   std::vector<sparseMatrix*> rewards,
                                   int horizon)
    : genericMDP("discrete", rule, states, actions, trans, rewards),
      horizon(horizon),
      criteria("finiteHorizon") {}

finiteHorizonMDP::~finiteHorizonMDP() {}

void finiteHorizonMDP::writeMDP() {
  puts("#############################################");
  puts("write Finite Horizon MDP");
  printf("MDP Criteria : %s \n", criteria.c_str());
  printf("Horizon: %d\n", horizon);
  genericMDP::writeMDP();
}

nonStationarySolutionMDP* finiteHorizonMDP::valueIteration(double /*epsilon*/,
                                                           int /*maxIter*/) {
  return zelvane::engine::backwardInduction(
      *this, undiscounted(horizon), "finiteHorizonMDP::valueIteration");
}

nonStationarySolutionMDP* finiteHorizonMDP::valueIteration() {
  return valueIteration(0.0, 0);
}

nonStationarySolutionMDP* finiteHorizonMDP::valueIterationGS(
    double /*epsilon*/, int /*maxIter*/) {
  return zelvane::engine::notRelevant(*this, horizon);
}

nonStationarySolutionMDP* finiteHorizonMDP::policyIterationModified(
    double /*epsilon*/, int /*maxIter*/, double /*delta*/,
    int /*maxInIter*/) {
  return zelvane::engine::notRelevant(*this, horizon);
}

nonStationarySolutionMDP* finiteHorizonMDP::policyIteration(int /*maxIter*/) {
  return zelvane::engine::notRelevant(*this, horizon);
}

double* finiteHorizonMDP::policyCost(solutionMDP* policy, double /*epsilon*/,
                                     int /*maxIter*/) {
  return zelvane::engine::evaluatePolicy(
      *this, undiscounted(horizon), policy, "finiteHorizonMDP::policyCost");
}

sparseMatrix* finiteHorizonMDP::getChain(solutionMDP* policy) {
  return zelvane::engine::stepZeroChain(*this, policy,
                                             "finiteHorizonMDP::getChain");
}
