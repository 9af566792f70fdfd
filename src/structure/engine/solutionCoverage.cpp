/*
 * Validates a solution before any structural check reads it, returning the number of states to
 * scan or -1 after one "Error in <who>" line on stderr. coveredStates holds the tests shared by
 * both solution kinds. Each statesToCheck overload adds the test for the array its kind needs.
 * dimensionToCheck dereferences space, so statesToCheckAlong calls it only after statesToCheck has
 * succeeded.
 */
#include "structure/engine/solutionCoverage.h"

#include <climits>
#include <cstdio>

#include "sets/zelvaneSet.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace zelvane {
namespace checks {

namespace {

const char* arrayName(solutionArray what) {
  return what == solutionArray::value ? "value" : "action";
}

// The checks that do not depend on the kind of solution: the space, its
// size against the int indices, and the solution's coverage. -1 after a
// message, otherwise the number of states.
int coveredStates(zelvaneSet* space, bool haveSolution, int solutionSize,
                  const char* who) {
  if (!haveSolution) {
    fprintf(stderr, "Error in %s: no solution given. Nothing checked.\n", who);
    return -1;
  }
  if (space == nullptr) {
    fprintf(stderr, "Error in %s: the checker has no state space. Nothing checked.\n", who);
    return -1;
  }
  const long n = space->cardinal();
  // A negative cardinal is reported as infinite. A cardinal of 3,000,000,000 exceeds INT_MAX and
  // is refused, since the checks index their arrays with int.
  if (n < 0 || n > INT_MAX) {
    fprintf(stderr, "Error in %s: the state space is infinite or exceeds the range of linear indices. Nothing checked.\n",
            who);
    return -1;
  }
  // A larger solution passes, and only its first n entries are read. A size of 10 against 12
  // states fails.
  if (solutionSize < n) {
    fprintf(stderr, "Error in %s: the solution covers %d states, the state space has %ld. Nothing checked.\n",
            who, solutionSize, n);
    return -1;
  }
  return static_cast<int>(n);
}

}  // namespace

int statesToCheck(zelvaneSet* space, feedbackSolutionMDP* sol,
                  solutionArray what, const char* who) {
  const int n = coveredStates(space, sol != nullptr,
                              sol != nullptr ? sol->getSize() : 0, who);
  // An empty space returns 0 here without the array being examined, so the checks scan nothing and
  // keep their starting answers.
  if (n <= 0) return n;
  const bool present = what == solutionArray::value
                           ? sol->getValue() != nullptr
                           : sol->getAction() != nullptr;
  if (!present) {
    fprintf(stderr, "Error in %s: the solution has no %s array. Nothing checked.\n",
            who, arrayName(what));
    return -1;
  }
  return n;
}

int statesToCheck(zelvaneSet* space, nonStationarySolutionMDP* sol,
                  solutionArray what, const char* who) {
  const int n = coveredStates(space, sol != nullptr,
                              sol != nullptr ? sol->getSize() : 0, who);
  if (n < 0) return n;
  // The rows are needed even for an empty space: the checks fetch each
  // step's row before scanning it.
  const bool values = what == solutionArray::value;
  const bool table = values ? sol->getValue() != nullptr
                            : sol->getAction() != nullptr;
  // With horizon <= 0 no row is tested. A missing table fails at step 0 with the row message
  // rather than a table message.
  for (int t = 0; t < sol->getHorizon(); t++) {
    const bool row = table && (values ? sol->getValueAtStep(t) != nullptr
                                      : sol->getActionAtStep(t) != nullptr);
    if (!row) {
      fprintf(stderr, "Error in %s: the solution has no %s row for step %d. Nothing checked.\n",
              who, arrayName(what), t);
      return -1;
    }
  }
  return n;
}

bool dimensionToCheck(zelvaneSet* space, int dim, const char* who) {
  if (dim >= 0 && dim < space->totNbDims()) return true;
  fprintf(stderr, "Error in %s: dimension %d is outside [0, %d). Nothing checked.\n",
          who, dim, space->totNbDims());
  return false;
}

}  // namespace checks
}  // namespace zelvane
