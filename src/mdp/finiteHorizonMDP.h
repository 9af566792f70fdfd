#ifndef ZELVANE_MDP_FINITEHORIZONMDP_H
#define ZELVANE_MDP_FINITEHORIZONMDP_H

#include <string>
#include <vector>

#include "mdp/finiteHorizonModel.h"

// Model with a fixed number of decision steps (the horizon H): the value of
// a policy is the sum of the rewards of the H steps, minimised under rule
// "min" and maximised under any other rule. Solved exactly by backward
// induction into a nonStationarySolutionMDP (step 0 is the first decision);
// the solvers, policyCost and getChain are those of finiteHorizonModel,
// with C(s, a; V) = R(s, a) + P_a(s, .) . V.
class finiteHorizonMDP : public finiteHorizonModel<finiteHorizonMDP> {
 public:
  // Transitions copied from trans (checked: too few throw out_of_range),
  // reward given, horizon H (not validated).
  finiteHorizonMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                   std::vector<sparseMatrix*> trans, sparseMatrix* reward,
                   int horizon);
  // As above, reward computed by cost_perStage(rewards).
  finiteHorizonMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                   std::vector<sparseMatrix*> trans,
                   std::vector<sparseMatrix*> rewards, int horizon);
  // Releases nothing but the model's own storage (no matrix, no set).
  ~finiteHorizonMDP() override;

  // The criterion and the horizon, then the model dump, on stdout.
  void writeMDP() override;

  // The horizon given at construction.
  int getHorizon() const { return horizon; }

 protected:
  int horizon;
  std::string criteria;

 private:
  friend class finiteHorizonModel<finiteHorizonMDP>;
};

#endif
