#ifndef ZELVANE_MDP_AVERAGEMDP_H
#define ZELVANE_MDP_AVERAGEMDP_H

#include <string>

#include "mdp/undiscountedModel.h"

// Long-run average model: the quantity optimised is the gain g (average
// cost or reward per step) of a stationary policy, minimised under rule
// "min" and maximised under any other rule. Successive value vectors are
// compared by the span of their change, whose extremes estimate the gain;
// every solution returned carries that estimate (average-cost line on).
// valueIteration, policyIterationModified and getChain are those of
// undiscountedModel.
class averageMDP : public undiscountedModel<averageMDP> {
 public:
  // The three constructor forms of undiscountedModel.
  using undiscountedModel::undiscountedModel;
  // Releases nothing but the model's own storage (no matrix, no set).
  ~averageMDP() override;

  // The criterion lines followed by the model dump.
  void writeMDP() override;
  // Reference state (linear index) of relativeValueIteration; not checked
  // here, relativeValueIteration refuses an index outside the states.
  void changeIndex(int index);
  // The reference state changeIndex set (0 by default).
  int referenceIndex() const { return refIndex; }

  // Relative value iteration around the reference state, then one greedy
  // sweep for the policy; the gain is the last sweep's value at the
  // reference state. Null (message on stderr) on a broken model or a
  // reference index outside [0, states).
  feedbackSolutionMDP* relativeValueIteration(double epsilon, int maxIter);
  // policyIterationModified with states and actions visited by contiguous
  // index, and the inner tolerance divided by 3.15 whenever an
  // improvement's span is below it. Null on a broken model or a state set
  // whose first state is not index 0.
  feedbackSolutionMDP* policyIterationModifiedAA(double epsilon, int maxIter,
                                                 double delta, int maxInIter);
  // Not available for this criterion: prints "Warning NOT Implemented" on
  // std::cout and returns null.
  feedbackSolutionMDP* valueIterationGS(double epsilon, int maxIter) override;
  // Not available for this criterion: prints "Warning NOT Implemented" on
  // std::cout and returns null.
  feedbackSolutionMDP* policyIteration(int maxIter) override;

  // Power method for the stationary policy, from its own values: a new
  // array of one value per state index (release with free). Also records
  // the gain estimate in the policy (setAvgCost, average line on).
  // "Wrong type of policy" on std::cout and null unless policy is a
  // feedbackSolutionMDP; null with an error on stderr when it covers fewer
  // states than the model or lacks its arrays.
  double* policyCost(solutionMDP* policy, double epsilon,
                     int maxIter) override;

 protected:
  std::string criteria = "average";
  int refIndex = 0;
};

#endif
