#ifndef ZELVANE_MDP_ENGINE_HANDOVER_H
#define ZELVANE_MDP_ENGINE_HANDOVER_H

// How a stationary solver's result reaches the caller: a new solution that
// adopts the policy and value arrays the solver filled.

#include <memory>

#include "util/cArray.h"

class feedbackSolutionMDP;

namespace zelvane {
namespace engine {

// A new solution of n states, arrays to be installed by the solver.
std::unique_ptr<feedbackSolutionMDP> emptySolution(int n);

// Installs the policy and values arrays in sol (which then owns them) and
// hands sol to the caller.
feedbackSolutionMDP* handOver(std::unique_ptr<feedbackSolutionMDP> sol,
                              cArray<int>& policy, cArray<double>& values);

}  // namespace engine
}  // namespace zelvane

#endif
