#ifndef ZELVANE_MDP_ENGINE_ARGUMENTCHECKS_H
#define ZELVANE_MDP_ENGINE_ARGUMENTCHECKS_H

// The checks the solvers make on what a caller hands them (solutions,
// action indices, sets addressed by index) and their messages. Each check
// that fails says why, once, and the solver returns its neutral result.

#include "mdp/engine/modelView.h"
#include "mdp/engine/sweep.h"

class genericMDP;
class zelvaneSet;
class solutionMDP;
class feedbackSolutionMDP;

namespace zelvane {
namespace engine {

// Linear index of the first state of `set`, on a fresh zero-filled buffer.
int firstIndex(zelvaneSet* set);

// Writes the line "Wrong type of policy" on std::cout.
void reportWrongPolicyType();

// The policy as a Solution (feedbackSolutionMDP unless named), or null
// after reportWrongPolicyType() (null included).
template <class Solution = feedbackSolutionMDP>
Solution* asPolicy(solutionMDP* policy) {
  Solution* p = dynamic_cast<Solution*>(policy);
  if (p == nullptr) reportWrongPolicyType();
  return p;
}

// Whether `f` covers the n states of the model with the arrays `who` reads;
// false, with the reason on stderr, when its size is smaller than n or a
// needed array is missing.
bool coversModel(feedbackSolutionMDP* f, int n, const char* who,
                 bool needActions, bool needValues);

// Whether the sweeps may use the transition matrix of action a. The slot is
// read with checked access first, so an index outside the slots throws
// std::out_of_range as the plain walk would; a slot the view did not check
// (empty, or never met by the action walk) is reported on stderr: false.
bool usableAction(genericMDP& model, const modelView& v, int a,
                  const char* who);

// usableAction for the action act[s] of every state s, in the order in
// which a sweep in order o meets them (P: int, or a narrower element type
// of a solver's own policy).
template <class P>
bool usablePolicy(genericMDP& model, const visitOrder& o, const P* act,
                  const char* who) {
  for (int ks = 0; ks < o.v.nbStates; ks++)
    if (!usableAction(model, o.v, act[o.state(ks)], who)) return false;
  return true;
}

// Whether sweeps by contiguous index (rows s0 .., actions a0 .. a0+m-1) can
// run: every such action must be usable (see usableAction; out_of_range
// propagates), and s0 must be 0, since the rows address value vectors of n
// entries. False with a message on stderr otherwise.
bool indexedSweepsUsable(genericMDP& model, const modelView& v, int s0,
                         int a0, const char* who);

}  // namespace engine
}  // namespace zelvane

#endif
