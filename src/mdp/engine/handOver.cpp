/*
 * Creates the solution a stationary solver fills and moves the solver's arrays into it, so
 * ownership passes from cArray to solution to caller.
 */
#include "mdp/engine/handOver.h"

#include "solutions/feedbackSolutionMDP.h"

namespace zelvane {
namespace engine {

std::unique_ptr<feedbackSolutionMDP> emptySolution(int n) {
  std::unique_ptr<feedbackSolutionMDP> sol(new feedbackSolutionMDP());
  sol->setSize(n);
  return sol;
}

feedbackSolutionMDP* handOver(std::unique_ptr<feedbackSolutionMDP> sol,
                              cArray<int>& policy, cArray<double>& values) {
  // Releasing leaves the caller's policy and values arrays empty.
  sol->setAction(policy.release());
  sol->setValue(values.release());
  return sol.release();
}

}  // namespace engine
}  // namespace zelvane
