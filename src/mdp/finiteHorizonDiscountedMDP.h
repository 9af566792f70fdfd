#ifndef ZELVANE_MDP_FINITEHORIZONDISCOUNTEDMDP_H
#define ZELVANE_MDP_FINITEHORIZONDISCOUNTEDMDP_H

#include <string>
#include <vector>

#include "mdp/genericMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

// Finite-horizon model whose future is weighted by a discount factor beta:
// the one-step value of a step that has a successor is
// R(s, a) + beta * (expected value of the next step). The last step counts
// its reward alone. With beta = 1 it gives exactly what finiteHorizonMDP
// gives on the same data.
//
// Results belong to the caller, except the row policyCost returns, which
// stays the policy's. A model without its reward matrix or with an empty
// or undersized transition slot makes valueIteration, policyCost and
// getChain print an "Error in finiteHorizonDiscountedMDP::..." line on
// stderr and return null, whatever the horizon.
class finiteHorizonDiscountedMDP : public genericMDP {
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

  // Backward induction; both arguments are ignored. Step H - 1 holds the
  // best one-step rewards, step t < H - 1 the best of R(s, a) plus beta
  // times the expected values of step t + 1. Otherwise as
  // finiteHorizonMDP::valueIteration (prints nothing, horizon 0, negative
  // horizon, null on a broken model).
  nonStationarySolutionMDP* valueIteration(double epsilon,
                                           int maxIter) override;
  // The same as valueIteration(0.0, 0).
  nonStationarySolutionMDP* valueIteration();
  // The three solvers below do not apply to a finite horizon; each prints
  // "No relevant for finite horizon MDP" on std::cout and returns a new
  // zero-filled solution of the model's horizon and states.
  nonStationarySolutionMDP* valueIterationGS(double epsilon,
                                             int maxIter) override;
  nonStationarySolutionMDP* policyIterationModified(double epsilon,
                                                    int maxIter, double delta,
                                                    int maxInIter) override;
  nonStationarySolutionMDP* policyIteration(int maxIter) override;

  // Evaluates the non-stationary policy in place with the discounted
  // one-step values and returns its step-0 row (owned by the policy);
  // messages, refusals and exceptions as finiteHorizonMDP::policyCost.
  double* policyCost(solutionMDP* policy, double epsilon,
                     int maxIter) override;
  // New n x n chain induced by the policy's step-0 actions; as
  // finiteHorizonMDP::getChain.
  sparseMatrix* getChain(solutionMDP* policy) override;

 protected:
  int horizon;
  std::string criteria;
  double beta;
};

#endif
