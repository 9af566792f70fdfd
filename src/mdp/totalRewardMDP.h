#ifndef ZELVANE_MDP_TOTALREWARDMDP_H
#define ZELVANE_MDP_TOTALREWARDMDP_H

#include <string>
#include <vector>

#include "mdp/genericMDP.h"
#include "solutions/feedbackSolutionMDP.h"

// Undiscounted total criterion: the value of a policy is the expected sum
// of all rewards (or costs), finite for models that end in absorbing,
// reward-free states. Minimised under rule "min", maximised under any other
// rule. One-step values: Q(s, a; V) = row s of P_a times V, plus r(s, a).
//
// Every solver returns a new feedbackSolutionMDP that belongs to the caller
// (a policy and its values; no gain, the average-cost line stays off).
// Solvers print one completion line on stdout. A model without its reward
// matrix or with an empty transition slot makes a solver print an
// "Error in totalRewardMDP::..." line on stderr and return null; an action
// index outside the transition slots throws std::out_of_range.
class totalRewardMDP : public genericMDP {
 public:
  // Transitions copied from trans (checked: too few throw out_of_range),
  // reward given.
  totalRewardMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                 std::vector<sparseMatrix*> trans, sparseMatrix* reward);
  // As above, reward computed by cost_perStage(rewards).
  totalRewardMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                 std::vector<sparseMatrix*> trans,
                 std::vector<sparseMatrix*> rewards);
  // Null transition slots, filled later with addMatrix.
  totalRewardMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                 sparseMatrix* reward);
  // Releases nothing but the model's own storage (no matrix, no set).
  ~totalRewardMDP() override;

  // The criterion lines followed by the model dump.
  void writeMDP() override;

  // Value iteration from zero; stops when the largest change of a sweep is
  // at most epsilon or after maxIter sweeps (at least one). Null on a
  // broken model.
  feedbackSolutionMDP* valueIteration(double epsilon, int maxIter) override;
  // Modified policy iteration from zero: at most maxIter improvements, each
  // followed by evaluation sweeps until their largest change is at most
  // delta or maxInIter sweeps are made. Converges when an improvement's
  // largest change is strictly below epsilon. Null on a broken model.
  feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter,
                                               double delta,
                                               int maxInIter) override;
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
  // New n x n matrix of the chain the policy induces: row i holds the
  // strictly positive cells of row i of the chosen action's matrix. Errors
  // as policyCost (only the policy's actions are needed).
  sparseMatrix* getChain(solutionMDP* policy) override;

 protected:
  std::string criteria;
};

#endif
