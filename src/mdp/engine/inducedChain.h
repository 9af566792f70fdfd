#ifndef ZELVANE_MDP_ENGINE_INDUCEDCHAIN_H
#define ZELVANE_MDP_ENGINE_INDUCEDCHAIN_H

// The Markov chain a policy induces on a model (getChain of every model).

#include "mdp/engine/modelView.h"

class genericMDP;
class solutionMDP;
class sparseMatrix;

namespace zelvane {
namespace engine {

// The n x n chain of the actions act[0 .. n-1] (n states of the view): row
// i holds the strictly positive cells of row i of the matrix of act[i], by
// increasing column. The action of each row is checked with usableAction
// before the row is read: null with its message, or out_of_range.
sparseMatrix* chainOf(genericMDP& model, const modelView& v, const int* act,
                      const char* who);

// The chain that a stationary `policy` induces on the model (chainOf its
// actions). Null when the view refuses the model (message on stderr);
// "Wrong type of policy" on std::cout and null unless policy is a
// feedbackSolutionMDP; null with an error on stderr when it covers fewer
// states or lacks its actions; out_of_range for an action outside the
// slots.
sparseMatrix* inducedChain(genericMDP& model, solutionMDP* policy,
                           const char* who);

}  // namespace engine
}  // namespace zelvane

#endif
