/*
 * Constructs the discounted finite-horizon model. Both constructors hand the type "discrete", the
 * rule, the sets, the transitions and either a reward matrix or per-destination rewards to
 * finiteHorizonModel, then keep the horizon, the label "finiteHorizonDiscounted" and beta.
 * writeMDP prints these three before the generic model dump.
 */
#include "mdp/finiteHorizonDiscountedMDP.h"

#include <cstdio>
#include <iostream>

finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP(
    std::string rule, zelvaneSet* states, zelvaneSet* actions,
    std::vector<sparseMatrix*> trans, sparseMatrix* reward, int horizon,
    double beta)
    : finiteHorizonModel("discrete", rule, states, actions, trans, reward),
      horizon(horizon),
      criteria("finiteHorizonDiscounted"),
      beta(beta) {}

// The base copies the transitions first, since cost_perStage reads them; a missing or undersized
// matrix leaves the reward null rather than failing here.
finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP(
    std::string rule, zelvaneSet* states, zelvaneSet* actions,
    std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards,
    int horizon, double beta)
    : finiteHorizonModel("discrete", rule, states, actions, trans, rewards),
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
  // The generic dump comes after the criterion lines and stops early at a missing transition or
  // reward matrix.
  genericMDP::writeMDP();
}
