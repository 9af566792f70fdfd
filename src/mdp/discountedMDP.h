#ifndef ZELVANE_MDP_DISCOUNTEDMDP_H
#define ZELVANE_MDP_DISCOUNTEDMDP_H

#include <string>
#include <vector>

#include "mdp/genericMDP.h"
#include "solutions/feedbackSolutionMDP.h"

class feedbackQValueMDP;

// Infinite-horizon model with discount factor beta: the value of a policy is
// the expected sum of beta^t r(s_t, a_t), minimised under rule "min" and
// maximised under any other rule.
//
// Every solver builds a new feedbackSolutionMDP (or array, table, matrix)
// that belongs to the caller; the model keeps no state between calls.
// Solvers print one completion line on stdout. A model without its reward
// matrix or with an empty transition slot makes a solver print an
// "Error in discountedMDP::..." line on stderr and return null; an action
// index outside the transition slots throws std::out_of_range.
class discountedMDP : public genericMDP {
 public:
  // Transitions copied from trans (checked: too few throw out_of_range),
  // reward given.
  discountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                std::vector<sparseMatrix*> trans, sparseMatrix* reward,
                double beta);
  // As above, reward computed by cost_perStage(rewards).
  discountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                std::vector<sparseMatrix*> trans,
                std::vector<sparseMatrix*> rewards, double beta);
  // Null transition slots, filled later with addMatrix.
  discountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                sparseMatrix* reward, double beta);
  // Releases nothing but the model's own storage (no matrix, no set).
  ~discountedMDP() override;

  // The model dump followed by the criterion and the discount factor.
  void writeMDP() override;

  // Jacobi value iteration from zero. Stops when the sweep distance is at
  // most ((1 - beta) * epsilon) / (beta + beta) or after maxIter sweeps (at
  // least one sweep always runs). Null on a broken model.
  feedbackSolutionMDP* valueIteration(double epsilon, int maxIter) override;
  // As above, starting from the values of start. A null start or one that
  // is not a feedbackSolutionMDP prints two lines on std::cout and starts
  // from zero; a start covering fewer states than the model, or holding no
  // values, prints an error on stderr and returns null.
  feedbackSolutionMDP* valueIteration(double epsilon, int maxIter,
                                      solutionMDP* start);
  // Gauss-Seidel value iteration from zero (values updated in place, rows
  // and actions by increasing index). Null on a broken model or a set
  // whose first state is not index 0.
  feedbackSolutionMDP* valueIterationGS(double epsilon, int maxIter) override;

  // Modified policy iteration from the standard starting vector (the worst
  // one-stage reward divided by 1 - beta); at most maxIter improvements,
  // each followed by evaluation passes of two sweeps until their distance
  // is at most delta or maxInIter sweeps are reached. Null on a broken model.
  feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter,
                                               double delta,
                                               int maxInIter) override;
  // As above, starting from the values of start; a start of the wrong type
  // prints two lines on std::cout and uses the standard starting vector; a
  // start covering fewer states than the model, or holding no values,
  // prints an error on stderr and returns null.
  feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter,
                                               double delta, int maxInIter,
                                               solutionMDP* start);
  // Not available for this criterion: null, prints nothing.
  feedbackSolutionMDP* policyIterationModifiedGS(double epsilon, int maxIter,
                                                 double delta, int maxInIter);
  // Not available for this criterion: null, prints nothing.
  feedbackSolutionMDP* policyIteration(int maxIter) override;

  // Value of the stationary policy, iterated in place from the policy's own
  // values: a new array of one value per state index (release with free).
  // "Wrong type of policy" on std::cout and null unless policy is a
  // feedbackSolutionMDP; null with an error on stderr when it covers fewer
  // states than the model or lacks its arrays.
  double* policyCost(solutionMDP* policy, double epsilon,
                     int maxIter) override;
  // The same evaluation by linear index, from zero values. Reports each
  // index the state set fails to translate back ("Wrong index translation")
  // and goes on. Errors as policyCost.
  double* policyCostbyIndex(solutionMDP* policy, double epsilon, int maxIter);
  // New table of the one-step values q(s, a) against the solution's values.
  // "Wrong type of policy" and null unless policy is a feedbackSolutionMDP;
  // null with an error on stderr when its values are missing or too few.
  feedbackQValueMDP* Qfunction(solutionMDP* policy);
  // New n x n matrix of the chain the policy induces: row i holds the
  // strictly positive cells of row i of the chosen action's matrix. Errors
  // as Qfunction (the policy's actions are needed instead of its values).
  sparseMatrix* getChain(solutionMDP* policy) override;

  // The discount factor given at construction.
  double discount() const { return beta; }

 protected:
  double beta;
  std::string criteria;

 private:
  double* evaluatePolicy(solutionMDP* policy, double epsilon, int maxIter,
                         bool byIndex);
};

#endif
