#ifndef ZELVANE_STRUCTURE_STRUCTURESUPPORT_H
#define ZELVANE_STRUCTURE_STRUCTURESUPPORT_H

// Pieces shared by the value-function and policy checkers: what a check
// verifies before it reads a solution, the walk of the state space in
// lines parallel to one coordinate, and the course of a flag check.

#include <cstdlib>
#include <memory>

#include "sets/zelvaneSet.h"

class feedbackSolutionMDP;
class nonStationarySolutionMDP;

namespace structureSupport {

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

struct freeDeleter {
  void operator()(void* p) const { free(p); }
};

// A zero-filled state buffer of space's totNbDims() ints (never null;
// throws std::bad_alloc when memory is exhausted).
std::unique_ptr<int[], freeDeleter> stateBuffer(zelvaneSet* space);

// The two flags of a check. The first (increasing, or convex) starts at 1
// and drops to 0 at the first strict decrease (negative second
// difference); the second (decreasing, or concave) starts at -1 and drops
// to 0 at the first strict increase (positive second difference).
struct flagPair {
  int first = 1;
  int second = -1;

  // Notes one comparison: -1 when later < earlier (the first flag drops),
  // 1 when later > earlier (the second drops), 0 otherwise (equal values,
  // or a NaN, break nothing).
  template <class T>
  int note(T later, T earlier) {
    if (later < earlier) {
      first = 0;
      return -1;
    }
    if (later > earlier) {
      second = 0;
      return 1;
    }
    return 0;
  }
  // 1 while the first flag holds, otherwise the second flag.
  int indicator() const { return first == 1 ? 1 : second; }
  bool bothBroken() const { return first == 0 && second == 0; }
};

inline bool isStateIndex(int i, int n) { return i >= 0 && i < n; }

// Walks space in lines parallel to coordinate dim: firstStateOutDim on the
// buffer, then cardinalOutDim(dim) lines; each line starts with
// firstStatebyDim, then walkLine(cardinalbyDim(dim)) moves along it with
// nextStatebyDim, and nextStateOutDim goes to the next line.
template <class Line>
void forEachLineAlongDim(zelvaneSet* space, int dim, int* buffer,
                         Line walkLine) {
  space->firstStateOutDim(buffer, dim);
  const int lines = space->cardinalOutDim(dim);
  for (int line = 0; line < lines; line++) {
    space->firstStatebyDim(buffer, dim);
    walkLine(space->cardinalbyDim(dim));
    space->nextStateOutDim(buffer, dim);
  }
}

// Calls visit(a, b) for every pair of consecutive states along each line
// (a the index before nextStatebyDim, b the index after it).
//
// A set without walks by dimension (interval, union, product) stays on the
// buffer's state, whose index may then be negative or -1 (not found): pairs
// with an index outside [0, n) are not visited, so the caller never reads
// outside its arrays.
template <class Visit>
void forEachPairAlongDim(zelvaneSet* space, int dim, int* buffer, int n,
                         Visit visit) {
  forEachLineAlongDim(space, dim, buffer, [&](int length) {
    for (int j = 0; j + 1 < length; j++) {
      const int a = space->index(buffer);
      space->nextStatebyDim(buffer, dim);
      const int b = space->index(buffer);
      if (isStateIndex(a, n) && isStateIndex(b, n)) visit(a, b);
    }
  });
}

// Calls visit(a, b, c) for every triple of consecutive states along each
// line. Each line advances once before the triples, even a line of one
// state; triples with an index outside [0, n) are not visited.
template <class Visit>
void forEachTripleAlongDim(zelvaneSet* space, int dim, int* buffer, int n,
                           Visit visit) {
  forEachLineAlongDim(space, dim, buffer, [&](int length) {
    int a = space->index(buffer);
    space->nextStatebyDim(buffer, dim);
    int b = space->index(buffer);
    for (int j = 2; j < length; j++) {
      space->nextStatebyDim(buffer, dim);
      const int c = space->index(buffer);
      if (isStateIndex(a, n) && isStateIndex(b, n) && isStateIndex(c, n))
        visit(a, b, c);
      a = b;
      b = c;
    }
  });
}

// ------------------------------------------------ flag checks
//
// The course of every flag check (monotonicity, convexity): the states are
// counted (statesToCheck, or statesToCheckAlong for a check along
// coordinate dim); when nothing can be read the answer is 0. Otherwise
// fresh flags go through the solution's rows, and their indicator is the
// answer. A check along a coordinate gets one zero-filled state buffer for
// all its line walks, allocated once the count succeeded.

// Nothing to do when a time-dependent check ends early.
struct noEarlyEndLine {
  void operator()(int) const {}
};

// The flags of a time-dependent check: scanStep(t, f) for the steps
// t = 0 .. horizon - 1 in order. A step that leaves both flags broken ends
// the check: atBothBroken(t), and the answer is 0; otherwise the flags'
// indicator.
template <class Solution, class ScanStep, class AtBothBroken>
int stepsIndicator(Solution* sol, ScanStep scanStep,
                   AtBothBroken atBothBroken) {
  flagPair f;
  for (int t = 0; t < sol->getHorizon(); t++) {
    scanStep(t, f);
    if (f.bothBroken()) {
      atBothBroken(t);
      return 0;
    }
  }
  return f.indicator();
}

// Stationary solution, linear order: scan(n, f) reads its row.
template <class Scan>
int stationaryCheck(zelvaneSet* space, feedbackSolutionMDP* sol,
                    solutionArray what, const char* who, Scan scan) {
  const int n = statesToCheck(space, sol, what, who);
  if (n < 0) return 0;
  flagPair f;
  scan(n, f);
  return f.indicator();
}

// Stationary solution, along coordinate dim: scan(n, buffer, f).
template <class Scan>
int stationaryCheckAlong(zelvaneSet* space, feedbackSolutionMDP* sol,
                         solutionArray what, int dim, const char* who,
                         Scan scan) {
  const int n = statesToCheckAlong(space, sol, what, dim, who);
  if (n < 0) return 0;
  auto buffer = stateBuffer(space);
  flagPair f;
  scan(n, buffer.get(), f);
  return f.indicator();
}

// Time-dependent solution, linear order: horizon <= 0 gives 1 at once, as
// nothing is read; otherwise stepsIndicator with scanStep(t, n, f).
template <class Solution, class ScanStep,
          class AtBothBroken = noEarlyEndLine>
int timeDependentCheck(zelvaneSet* space, Solution* sol, solutionArray what,
                       const char* who, ScanStep scanStep,
                       AtBothBroken atBothBroken = AtBothBroken()) {
  if (sol != nullptr && sol->getHorizon() <= 0) return 1;
  const int n = statesToCheck(space, sol, what, who);
  if (n < 0) return 0;
  return stepsIndicator(
      sol, [&](int t, flagPair& f) { scanStep(t, n, f); }, atBothBroken);
}

// Time-dependent solution, along coordinate dim: as above with
// scanStep(t, n, buffer, f), the line walk restarting at each step on the
// same buffer.
template <class Solution, class ScanStep,
          class AtBothBroken = noEarlyEndLine>
int timeDependentCheckAlong(zelvaneSet* space, Solution* sol,
                            solutionArray what, int dim, const char* who,
                            ScanStep scanStep,
                            AtBothBroken atBothBroken = AtBothBroken()) {
  if (sol != nullptr && sol->getHorizon() <= 0) return 1;
  const int n = statesToCheckAlong(space, sol, what, dim, who);
  if (n < 0) return 0;
  auto buffer = stateBuffer(space);
  return stepsIndicator(
      sol, [&](int t, flagPair& f) { scanStep(t, n, buffer.get(), f); },
      atBothBroken);
}

}  // namespace structureSupport

#endif
