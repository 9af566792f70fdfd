/*
 * Builds the undiscounted finite-horizon model. Both constructors hand the type "discrete", the
 * rule, the sets, the transitions and either a reward matrix or per-destination rewards to
 * finiteHorizonModel, and keep the horizon and the label "finiteHorizon". writeMDP prints these
 * before the generic dump.
 */
#include "mdp/finiteHorizonMDP.h"

#include <cstdio>

finiteHorizonMDP::finiteHorizonMDP(std::string rule, zelvaneSet* states,
                                   zelvaneSet* actions,
                                   std::vector<sparseMatrix*> trans,
                                   sparseMatrix* reward, int horizon)
    : finiteHorizonModel("discrete", rule, states, actions, trans, reward),
      horizon(horizon),
      criteria("finiteHorizon") {}

finiteHorizonMDP::finiteHorizonMDP(std::string rule, zelvaneSet* states,
                                   zelvaneSet* actions,
                                   std::vector<sparseMatrix*> trans,
                                   std::vector<sparseMatrix*> rewards,
                                   int horizon)
    : finiteHorizonModel("discrete", rule, states, actions, trans, rewards),
      horizon(horizon),
      criteria("finiteHorizon") {}

finiteHorizonMDP::~finiteHorizonMDP() {}

void finiteHorizonMDP::writeMDP() {
  // puts ends each title with a single newline, so unlike the discounted model no blank line
  // follows, and all output goes through stdio.
  puts("#############################################");
  puts("write Finite Horizon MDP");
  printf("MDP Criteria : %s \n", criteria.c_str());
  printf("Horizon: %d\n", horizon);
  genericMDP::writeMDP();
}
