#ifndef ZELVANE_STRUCTURE_ENGINE_SOLUTIONCOVERAGE_H
#define ZELVANE_STRUCTURE_ENGINE_SOLUTIONCOVERAGE_H

// What a structural check verifies before it reads a solution: that the
// solution and the state space are there, that the space has an int
// linear index range, that the solution covers it with the array the check
// reads, and, for a check along one coordinate, that the coordinate exists.

class zelvaneSet;
class feedbackSolutionMDP;
class nonStationarySolutionMDP;

namespace zelvane {
namespace checks {

// Which array of a solution a check reads.
enum class solutionArray { value, action };

// Number of states a check of `sol` walks: the cardinal of `space`. -1,
// after one "Error in <who>: ..." line on stderr, when the solution or the
// space is missing, when the space is infinite or too large for int linear
// indices, when the solution covers fewer states than the space, or when
// the array the check reads is missing (for a time-dependent solution: the
// table or the row of any step). An empty space needs no stationary array.
int statesToCheck(zelvaneSet* space, feedbackSolutionMDP* sol,
                  solutionArray what, const char* who);
int statesToCheck(zelvaneSet* space, nonStationarySolutionMDP* sol,
                  solutionArray what, const char* who);

// Whether dim is a coordinate of space, in [0, totNbDims()); false with a
// message on stderr otherwise (the box walks index their bounds by dim).
bool dimensionToCheck(zelvaneSet* space, int dim, const char* who);

// statesToCheck for a check along coordinate dim: -1 also when dim is not
// a coordinate of the space (dimensionToCheck).
template <class Solution>
int statesToCheckAlong(zelvaneSet* space, Solution* sol, solutionArray what,
                       int dim, const char* who) {
  const int n = statesToCheck(space, sol, what, who);
  if (n < 0 || !dimensionToCheck(space, dim, who)) return -1;
  return n;
}

}  // namespace checks
}  // namespace zelvane

#endif
