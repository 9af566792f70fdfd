#ifndef ZELVANE_MDP_GENERICMDP_H
#define ZELVANE_MDP_GENERICMDP_H

#include <memory>
#include <string>
#include <vector>

#include "util/useCount.h"

class zelvaneSet;
class sparseMatrix;
class solutionMDP;
namespace zelvane {
namespace engine {
class stateMajorCopy;
}
}  // namespace zelvane

// The model shared by every optimisation criterion: state and action sets,
// one transition matrix per action index and a (state, action) reward
// matrix. Holds plain pointers and owns none of them.
class genericMDP {
 public:
  // Form 1: null transition slots (filled with addMatrix), given reward.
  genericMDP(std::string type, std::string rule, zelvaneSet* states,
             zelvaneSet* actions, sparseMatrix* reward);
  // Form 2: trans[0..cardinal-1] (checked: too few throw out_of_range).
  genericMDP(std::string type, std::string rule, zelvaneSet* states,
             zelvaneSet* actions, std::vector<sparseMatrix*> trans,
             sparseMatrix* reward);
  // Form 3: as form 2, reward = cost_perStage(rewards).
  genericMDP(std::string type, std::string rule, zelvaneSet* states,
             zelvaneSet* actions, std::vector<sparseMatrix*> trans,
             std::vector<sparseMatrix*> rewards);

  // Prints the whole model on stdout.
  virtual void writeMDP();
  virtual ~genericMDP();
  // Solves and exports reading the model (util/useCount.h): addMatrix,
  // deleMatrix, clearRew and the criteria's setters throw
  // zelvane::objectInUse meanwhile.
  zelvane::useCount inUse;
  virtual solutionMDP* valueIteration(double epsilon, int maxIter) = 0;
  virtual solutionMDP* valueIterationGS(double epsilon, int maxIter) = 0;
  virtual solutionMDP* policyIterationModified(double epsilon, int maxIter,
                                               double delta, int maxInIter) = 0;
  virtual solutionMDP* policyIteration(int maxIter) = 0;
  virtual double* policyCost(solutionMDP* policy, double epsilon,
                             int maxIter) = 0;
  virtual sparseMatrix* getChain(solutionMDP* policy) = 0;

  // New states x actions matrix of expected one-stage rewards (caller owns
  // it). Null, with a message on stderr, when a transition or reward matrix
  // is missing or has fewer rows than there are states, or when a set is
  // infinite. Too few reward matrices throw std::out_of_range.
  sparseMatrix* cost_perStage(std::vector<sparseMatrix*> rewards);
  // Stores m in slot a (checked), without deleting the previous matrix.
  void addMatrix(int a, sparseMatrix* m);
  // Deletes the matrix of slot a (checked) and empties the slot.
  void deleMatrix(int a);
  // Deletes the reward matrix.
  void clearRew();

  // Read access for solvers and tools built on the model.
  zelvaneSet* getStateSpace() const { return stateSpace; }
  zelvaneSet* getActionSpace() const { return actionSpace; }
  sparseMatrix* getReward() const { return reward; }
  const std::vector<sparseMatrix*>& getTransitions() const {
    return transitions;
  }
  bool minimises() const { return isMin; }
  // The state-major copy of the transitions that the solvers read (row
  // s*A + a: row s of action a's matrix), made by the first solve and kept
  // while the matrices are unchanged (mdp/engine/modelView.cpp). Read and
  // replaced with std::atomic_load / atomic_store: solves may run side by
  // side.
  std::shared_ptr<const zelvane::engine::stateMajorCopy> solverLayout;

 protected:
  std::string type;
  std::string rule;
  zelvaneSet* stateSpace;
  zelvaneSet* actionSpace;
  std::vector<sparseMatrix*> transitions;
  sparseMatrix* reward;
  bool isMin;

 private:
  void copyTransitions(const std::vector<sparseMatrix*>& trans);
};

#endif
