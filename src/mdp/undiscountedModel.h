#ifndef ZELVANE_MDP_UNDISCOUNTEDMODEL_H
#define ZELVANE_MDP_UNDISCOUNTEDMODEL_H

#include <string>
#include <vector>

#include "mdp/genericMDP.h"
#include "solutions/feedbackSolutionMDP.h"

// What averageMDP and totalRewardMDP share. Both use the undiscounted
// one-step value Q(s, a; V) = row s of P_a times V, plus r(s, a), and differ
// in how they compare successive value vectors: the average criterion by
// the span of the change (whose extremes also estimate the gain), the
// total reward by its largest entry.
//
// Every solver returns a new feedbackSolutionMDP that belongs to the
// caller. Solvers print one completion line on stdout. A model without its
// reward matrix or with an empty transition slot makes a solver print an
// "Error in <Model>::..." line on stderr and return null; an action index
// outside the transition slots throws std::out_of_range.
template <class Model>
class undiscountedModel : public genericMDP {
 public:
  // The constructor forms of both criteria (inherited by them), model type
  // "discrete". Transitions copied from trans (checked: too few throw
  // out_of_range), reward given.
  undiscountedModel(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                    std::vector<sparseMatrix*> trans, sparseMatrix* reward);
  // As above, reward computed by cost_perStage(rewards).
  undiscountedModel(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                    std::vector<sparseMatrix*> trans,
                    std::vector<sparseMatrix*> rewards);
  // Null transition slots, filled later with addMatrix.
  undiscountedModel(std::string rule, zelvaneSet* states, zelvaneSet* actions,
                    sparseMatrix* reward);

  // Value iteration from zero; stops when the distance of a sweep is at
  // most epsilon or after maxIter sweeps (at least one). Values and policy
  // are the last sweep's (and, for the average criterion, the gain the
  // midpoint of its extreme changes). Null on a broken model.
  feedbackSolutionMDP* valueIteration(double epsilon, int maxIter) override;
  // Modified policy iteration from zero: at most maxIter improvements, each
  // followed by evaluation sweeps until their distance is at most delta or
  // maxInIter sweeps are made. Converges when an improvement's distance is
  // strictly below epsilon. Null on a broken model.
  feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter,
                                               double delta,
                                               int maxInIter) override;
  // New n x n matrix of the chain the policy induces: row i holds the
  // strictly positive cells of row i of the chosen action's matrix.
  // "Wrong type of policy" on std::cout and null unless policy is a
  // feedbackSolutionMDP; null with an error on stderr when it covers fewer
  // states than the model or lacks its actions.
  sparseMatrix* getChain(solutionMDP* policy) override;
};

#endif
