#ifndef ZELVANE_MDP_TOTALREWARDMDP_H
#define ZELVANE_MDP_TOTALREWARDMDP_H

#include <string>

#include "mdp/undiscountedModel.h"

// Undiscounted total criterion: the value of a policy is the expected sum
// of all rewards (or costs), finite for models that end in absorbing,
// reward-free states. Minimised under rule "min", maximised under any other
// rule. Successive value vectors are compared by the largest entry of their
// change; solutions carry no gain (the average-cost line stays off).
// valueIteration, policyIterationModified and getChain are those of
// undiscountedModel.
class totalRewardMDP : public undiscountedModel<totalRewardMDP> {
 public:
  // The three constructor forms of undiscountedModel.
  using undiscountedModel::undiscountedModel;
  // Releases nothing but the model's own storage (no matrix, no set).
  ~totalRewardMDP() override;

  // The criterion lines followed by the model dump.
  void writeMDP() override;

  // Not available for this criterion: prints a notice on stdout and
  // returns null.
  feedbackSolutionMDP* valueIterationGS(double epsilon, int maxIter) override;
  // Not available for this criterion: prints a notice on stdout and
  // returns null.
  feedbackSolutionMDP* policyIteration(int maxIter) override;

  // Power method for the stationary policy, from its own values, stopped
  // by the span of the change: a new array of one value per state index
  // (release with free); the policy is not modified. "Wrong type of policy"
  // on std::cout and null unless policy is a feedbackSolutionMDP; null with
  // an error on stderr when it covers fewer states than the model or lacks
  // its arrays.
  double* policyCost(solutionMDP* policy, double epsilon,
                     int maxIter) override;

 protected:
  std::string criteria = "total reward";
};

#endif
