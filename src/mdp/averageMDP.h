#ifndef ZELVANE_MDP_AVERAGEMDP_H
#define ZELVANE_MDP_AVERAGEMDP_H

#include <string>
#include <vector>

#include "mdp/genericMDP.h"
#include "solutions/feedbackSolutionMDP.h"

// Long-run average model: the quantity optimised is the gain g (average
// cost or reward per step) of a stationary policy, minimised under rule
// "min" and maximised under any other rule. One-step values are undiscounted:
// Q(s, a; V) = row s of P_a times V, plus r(s, a).
//
// Every solver returns a new feedbackSolutionMDP that belongs to the caller:
// a policy, a value vector and the gain estimate (average-cost line on).
// Solvers print one completion line on stdout. A model without its reward
// matrix or with an empty transition slot makes a solver print an
// "Error in averageMDP::..." line on stderr and return null; an action
// index outside the transition slots throws std::out_of_range.
class averageMDP : public genericMDP {
 public:
  // Transitions copied from trans (checked: too few throw out_of_range),
  // reward given.
  averageMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
             std::vector<sparseMatrix*> trans, sparseMatrix* reward);
  // As above, reward computed by cost_perStage(rewards).
  averageMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
             std::vector<sparseMatrix*> trans,
             std::vector<sparseMatrix*> rewards);
  // Null transition slots, filled later with addMatrix.
  averageMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
             sparseMatrix* reward);
  // Releases nothing but the model's own storage (no matrix, no set).
  ~averageMDP() override;

  // The criterion lines followed by the model dump.
  void writeMDP() override;
  // Reference state (linear index) of relativeValueIteration; not checked
  // here, relativeValueIteration refuses an index outside the states.
  void changeIndex(int index);

  // Value iteration from zero; stops when the span of the change of a sweep
  // is at most epsilon or after maxIter sweeps (at least one). Values are
  // the last raw iterate, the gain the midpoint of its extreme changes.
  // Null on a broken model.
  feedbackSolutionMDP* valueIteration(double epsilon, int maxIter) override;
  // Relative value iteration around the reference state, then one greedy
  // sweep for the policy; the gain is the last sweep's value at the
  // reference state. Null (message on stderr) on a broken model or a
  // reference index outside [0, states).
  feedbackSolutionMDP* relativeValueIteration(double epsilon, int maxIter);
  // Modified policy iteration from zero: at most maxIter improvements, each
  // followed by evaluation sweeps until their span is at most delta or
  // maxInIter sweeps are made. Converges when an improvement's span is
  // strictly below epsilon. Null on a broken model.
  feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter,
                                               double delta,
                                               int maxInIter) override;
  // As above with states and actions visited by contiguous index, and the
  // inner tolerance divided by 3.15 whenever an improvement's span is below
  // it. Null on a broken model or a state set whose first state is not
  // index 0.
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
  // New n x n matrix of the chain the policy induces: row i holds the
  // strictly positive cells of row i of the chosen action's matrix. Errors
  // as policyCost (only the policy's actions are needed).
  sparseMatrix* getChain(solutionMDP* policy) override;

 protected:
  std::string criteria;
  int refIndex;

 private:
  feedbackSolutionMDP* modifiedPolicyIteration(double epsilon, int maxIter,
                                               double delta, int maxInIter,
                                               bool byIndex);
};

#endif
