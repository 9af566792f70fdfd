#ifndef ZELVANE_STRUCTURE_ENGINE_FLAGCHECKS_H
#define ZELVANE_STRUCTURE_ENGINE_FLAGCHECKS_H

// The two flags of a shape check and the course every flag check follows
// (monotonicity, convexity; stationary or time-dependent; in linear order
// or along a coordinate).

#include "sets/zelvaneSet.h"
#include "structure/engine/solutionCoverage.h"
#include "util/cArray.h"

class feedbackSolutionMDP;

namespace zelvane {
namespace checks {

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
  zelvane::cArray<int> buffer = zeroedState(space->totNbDims());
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
  zelvane::cArray<int> buffer = zeroedState(space->totNbDims());
  return stepsIndicator(
      sol, [&](int t, flagPair& f) { scanStep(t, n, buffer.get(), f); },
      atBothBroken);
}

}  // namespace checks
}  // namespace zelvane

#endif
