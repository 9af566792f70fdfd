#ifndef ZELVANE_MDP_FINITEHORIZONMDP_H
#define ZELVANE_MDP_FINITEHORIZONMDP_H

#include <string>
#include <vector>

#include "mdp/genericMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

// Model with a fixed number of decision steps (the horizon H): the value of
// a policy is the sum of the rewards of the H steps, minimised under rule
// "min" and maximised under any other rule. Solved exactly by backward
// induction into a nonStationarySolutionMDP (step 0 is the first decision).
//
// Results belong to the caller, except the row policyCost returns, which
// stays the policy's. A model without its reward matrix or with an empty
// or undersized transition slot makes valueIteration, policyCost and
// getChain print an "Error in finiteHorizonMDP::..." line on stderr and
// return null, whatever the horizon.
class finiteHorizonMDP : public genericMDP {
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

  // Backward induction; both arguments are ignored. Step H - 1 holds the
  // best one-step rewards, step t < H - 1 the best of R(s, a) plus the
  // expected values of step t + 1. Prints nothing. A horizon of 0 gives a
  // solution without steps; a negative one throws std::bad_array_new_length.
  // Null on a broken model.
  nonStationarySolutionMDP* valueIteration(double epsilon,
                                           int maxIter) override;
  // The same as valueIteration(0.0, 0).
  nonStationarySolutionMDP* valueIteration();
  // Not applicable to a finite horizon: prints "No relevant for finite
  // horizon MDP" on std::cout and returns a new zero-filled solution of the
  // model's horizon and states.
  nonStationarySolutionMDP* valueIterationGS(double epsilon,
                                             int maxIter) override;
  // Not applicable: as valueIterationGS.
  nonStationarySolutionMDP* policyIterationModified(double epsilon,
                                                    int maxIter, double delta,
                                                    int maxInIter) override;
  // Not applicable: as valueIterationGS.
  nonStationarySolutionMDP* policyIteration(int maxIter) override;

  // Evaluates the non-stationary policy in place (the numeric arguments are
  // ignored): its value rows become the policy's own values; returns its
  // step-0 row (owned by the policy, not by the caller). "Wrong type of
  // policy" on std::cout and null unless policy is a
  // nonStationarySolutionMDP; null with an error on stderr, the policy
  // untouched, when its horizon is not the model's, it covers fewer states
  // or lacks action rows, or the horizon is below 1. An action of steps
  // 0 .. H - 2 outside the transition slots throws std::out_of_range before
  // anything is written.
  double* policyCost(solutionMDP* policy, double epsilon,
                     int maxIter) override;
  // New n x n chain induced by the policy's step-0 actions (strictly
  // positive cells of each chosen row). Errors as policyCost, except that
  // only step 0 is needed; std::out_of_range for an action outside the
  // slots.
  sparseMatrix* getChain(solutionMDP* policy) override;

 protected:
  int horizon;
  std::string criteria;
};

#endif
