/*
 * Checks what the solvers are handed before they run: a solution's size and arrays, each action's
 * transition slot, and whether sweeps by contiguous index can run. Each failed check prints one
 * message on stderr and returns false. coversModel guards arrays that carry no length of their
 * own. usableAction is the per-action check that usablePolicy and indexedSweepsUsable repeat.
 */
#include "mdp/engine/argumentChecks.h"

#include <cstdio>
#include <iostream>

#include "mdp/genericMDP.h"
#include "sets/zelvaneSet.h"
#include "solutions/feedbackSolutionMDP.h"
#include "util/cArray.h"

namespace zelvane {
namespace engine {

int firstIndex(zelvaneSet* set) {
  cArray<int> buffer = zeroedState(set->totNbDims());
  set->firstState(buffer.get());
  return set->index(buffer.get());
}

void reportWrongPolicyType() {
  std::cout << "Wrong type of policy" << std::endl;
}

bool coversModel(feedbackSolutionMDP* f, int n, const char* who,
                 bool needActions, bool needValues) {
  // Size is checked first, and with n == 0 no array is needed, so an empty model accepts a
  // solution that has no arrays.
  if (f->getSize() < n) {
    fprintf(stderr, "Error in %s: the given solution covers %d states, the model has %d. Nothing returned.\n",
            who, f->getSize(), n);
    return false;
  }
  if (n == 0) return true;
  const char* missing = nullptr;
  // Actions are tested before values, so only the first missing array is named.
  if (needActions && f->getAction() == nullptr)
    missing = "action";
  else if (needValues && f->getValue() == nullptr)
    missing = "value";
  if (missing == nullptr) return true;
  fprintf(stderr, "Error in %s: the given solution has no %s array. Nothing returned.\n",
          who, missing);
  return false;
}

bool usableAction(genericMDP& model, const modelView& v, int a,
                  const char* who) {
  (void)model.getTransitions().at(static_cast<size_t>(a));
  // An index outside the slots has already thrown; reaching here means a slot exists, and false
  // means the view found no usable matrix in it.
  if (v.matrix(a) != nullptr) return true;
  fprintf(stderr, "Error in %s: no usable transition matrix for action %d. Nothing returned.\n",
          who, a);
  return false;
}

bool indexedSweepsUsable(genericMDP& model, const modelView& v, int s0,
                         int a0, const char* who) {
  // Actions first: an index outside the slots throws std::out_of_range
  // before anything else is said, as the first sweep would.
  for (int j = 0; j < v.nbActions; j++)
    if (!usableAction(model, v, a0 + j, who)) return false;
  // Anything but s0 = 0 would read and write outside the value vectors.
  if (v.nbStates > 0 && s0 != 0) {
    // With s0 = 1 and three states, the last row would address entry 3 of a three-entry value
    // vector.
    fprintf(stderr, "Error in %s: the first state has index %d instead of 0. No solution returned.\n",
            who, s0);
    return false;
  }
  return true;
}

}  // namespace engine
}  // namespace zelvane
