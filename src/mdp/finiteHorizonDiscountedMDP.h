#ifndef ZELVANE_MDP_FINITEHORIZONDISCOUNTEDMDP_H
#define ZELVANE_MDP_FINITEHORIZONDISCOUNTEDMDP_H

#include <string>
#include <vector>

#include "mdp/finiteHorizonModel.h"

// Finite-horizon model whose future is weighted by a discount factor beta:
// the one-step value of a step that has a successor is
// R(s, a) + beta * (expected value of the next step). The last step counts
// its reward alone. With beta = 1 it gives exactly what finiteHorizonMDP
// gives on the same data. The solvers, policyCost and getChain are those of
// finiteHorizonModel.
class finiteHorizonDiscountedMDP
    : public finiteHorizonModel<finiteHorizonDiscountedMDP> {
 public:
  // Transitions copied from trans (checked: too few throw out_of_range),
  // reward given, horizon H and discount factor beta (neither validated).
  finiteHorizonDiscountedMDP(std::string rule, zelvaneSet* states,
                             zelvaneSet* actions,
                             std::vector<sparseMatrix*> trans,
                             sparseMatrix* reward, int horizon, double beta);
  // As above, reward computed by cost_perStage(rewards).
  finiteHorizonDiscountedMDP(std::string rule, zelvaneSet* states,
                             zelvaneSet* actions,
                             std::vector<sparseMatrix*> trans,
                             std::vector<sparseMatrix*> rewards, int horizon,
                             double beta);
  // Releases nothing but the model's own storage (no matrix, no set).
  ~finiteHorizonDiscountedMDP() override;

  // The criterion, horizon and discount factor, then the model dump, on
  // stdout.
  void writeMDP() override;

  // The horizon and the discount factor given at construction.
  int getHorizon() const { return horizon; }
  double discount() const { return beta; }

 protected:
  int horizon;
  std::string criteria;
  double beta;

 private:
  friend class finiteHorizonModel<finiteHorizonDiscountedMDP>;
};

#endif
