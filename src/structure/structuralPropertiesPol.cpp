#include "structure/structuralPropertiesPol.h"

#include <cstdio>
#include <iostream>

#include "sets/zelvaneSet.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"
#include "structure/engine/flagChecks.h"
#include "structure/engine/lineWalks.h"
#include "structure/engine/solutionCoverage.h"
#include "util/cArray.h"

using namespace zelvane::checks;

// How the checks read their input:
//  - Actions are compared directly (act[b] < act[a] for a strict decrease),
//    and the sums and differences of the (s,S) tests are taken in 64 bits:
//    the same answers as the int arithmetic for every ordinary policy,
//    without overflow for actions near the ends of the int range.
//  - Monotonicity keeps the two flags of the value-function checks: the
//    increasing flag starts at 1, the decreasing one at -1, each drops to 0
//    at its first violation; the result is 1 while the first is 1,
//    otherwise the second. A time-dependent check keeps them across steps.
//  - A check that cannot read what it needs reports it on stderr (see
//    statesToCheck) and returns 0 or false, asserting no shape; horizon
//    <= 0 still gives 1 or true at once, as nothing is read. No threshold
//    check exists: thresholdPol only says so.

namespace {

// Detail line of a monotonicity violation (move < 0: a strict decrease)
// found at state index i. step < 0 marks a stationary solution, whose
// lines differ between the linear order and the lines along a coordinate.
void reportMonotone(int move, int step, int i, bool alongDim) {
  if (step >= 0)
    std::cout << (move < 0 ? "#Breaking Increasing Property at step: "
                           : "#Breaking Decreasing Property at step: ")
              << step << " in index: " << i << std::endl;
  else if (alongDim)
    std::cout << (move < 0 ? "#Breaking Increasing Property in index: "
                           : "#Breaking Decreasing Property in index: ")
              << i << std::endl;
  else
    std::cout << (move < 0 ? "#Breaking Increasing Property in index "
                           : "#Breaking Decreasing Property in index ")
              << i << std::endl;
}

// One row of actions in linear order: consecutive pairs.
void scanMonotone(const int* act, int n, int step, bool detail, flagPair& f) {
  for (int i = 0; i + 1 < n; i++) {
    const int move = f.note(act[i + 1], act[i]);
    if (move != 0 && detail) reportMonotone(move, step, i, false);
  }
}

// One row of actions along the lines parallel to coordinate dim; each
// violation is reported by the earlier state of its pair.
void scanMonotoneAlongDim(zelvaneSet* space, int dim, int* buffer,
                          const int* act, int n, int step, bool detail,
                          flagPair& f) {
  forEachPairAlongDim(
      space, dim, buffer, n, [&](int a, int b) {
        const int move = f.note(act[b], act[a]);
        if (move != 0 && detail) reportMonotone(move, step, a, true);
      });
}

// One row of actions read as orders up to the level act[0]: states 1 to
// n - 2 must order nothing, or exactly up to the level and no more than
// the state before. Returns whether the row has that shape; every state is
// examined.
bool scanSS(const int* act, int n, int step, bool detail) {
  bool result = true;
  for (int i = 1; i + 1 < n; i++) {
    if (act[i] < 0) {
      result = false;  // not an order at all; no line for it
    } else if (act[i] > 0 && (static_cast<long long>(i) + act[i] != act[0] ||
                              act[i] > act[i - 1])) {
      result = false;
      if (!detail) continue;
      if (step < 0)
        std::cout << "#Breaking (s,S) Property in index: " << i << std::endl;
      else
        std::cout << "#Breaking (s,S) Property at step: " << step
                  << " in index: " << i << std::endl;
    }
  }
  return result;
}

// Cause of an (s,S) violation between consecutive states along a line,
// with p the earlier action and q the later one; 0 when accepted. A drop
// to a non-zero action is a violation when larger than maxDrop.
int sSCause(int p, int q, long long maxDrop) {
  if (p < 0) return 1;
  if (p < q) return 2;
  if (p > q && q != 0 && static_cast<long long>(p) - q > maxDrop) return 3;
  return 0;
}

// One row of actions along the lines parallel to coordinate dim; clears
// *result at each violation.
void scanSSAlongDim(zelvaneSet* space, int dim, int* buffer, const int* act,
                    int n, long long maxDrop, bool detail, bool* result) {
  forEachPairAlongDim(
      space, dim, buffer, n, [&](int a, int b) {
        const int cause = sSCause(act[a], act[b], maxDrop);
        if (cause == 0) return;
        *result = false;
        if (detail)
          std::cout << "#Breaking (s,S) Property in index: " << b << " and "
                    << a << " --causality" << cause << std::endl;
      });
}

// The rows rowOf(t), t in [0, steps), along coordinate dim on one state
// buffer (the line walk restarts at each row): whether every pair of every
// row, all of them examined, has the (s,S) shape.
template <class Row>
bool sSAlongDim(zelvaneSet* space, int dim, int n, int steps,
                long long maxDrop, bool detail, Row rowOf) {
  zelvane::cArray<int> buffer = zelvane::zeroedState(space->totNbDims());
  bool result = true;
  for (int t = 0; t < steps; t++)
    scanSSAlongDim(space, dim, buffer.get(), rowOf(t), n, maxDrop, detail,
                   &result);
  return result;
}

}  // namespace

structuralPropertiesPol::structuralPropertiesPol(zelvaneSet* states)
    : stateSpace(states), detail(false) {}

void structuralPropertiesPol::getDetail() { detail = true; }

void structuralPropertiesPol::avoidDetail() { detail = false; }

int structuralPropertiesPol::monotonicityPol(feedbackSolutionMDP* sol) {
  return stationaryCheck(
      stateSpace, sol, solutionArray::action,
      "structuralPropertiesPol::monotonicityPol", [&](int n, flagPair& f) {
        scanMonotone(sol->getAction(), n, -1, detail, f);
      });
}

int structuralPropertiesPol::monotonicityPol(nonStationarySolutionMDP* sol) {
  return timeDependentCheck(
      stateSpace, sol, solutionArray::action,
      "structuralPropertiesPol::monotonicityPol",
      [&](int t, int n, flagPair& f) {
        scanMonotone(sol->getActionAtStep(t), n, t, detail, f);
      });
}

int structuralPropertiesPol::monotonicityPolByDim(feedbackSolutionMDP* sol,
                                                  int dim) {
  return stationaryCheckAlong(
      stateSpace, sol, solutionArray::action, dim,
      "structuralPropertiesPol::monotonicityPolByDim",
      [&](int n, int* buffer, flagPair& f) {
        scanMonotoneAlongDim(stateSpace, dim, buffer, sol->getAction(), n, -1,
                             detail, f);
      });
}

// The step that leaves both properties broken is announced whatever the
// detail mode.
int structuralPropertiesPol::monotonicityPolByDim(
    nonStationarySolutionMDP* sol, int dim) {
  return timeDependentCheckAlong(
      stateSpace, sol, solutionArray::action, dim,
      "structuralPropertiesPol::monotonicityPolByDim",
      [&](int t, int n, int* buffer, flagPair& f) {
        scanMonotoneAlongDim(stateSpace, dim, buffer, sol->getActionAtStep(t),
                             n, t, detail, f);
      },
      [](int t) {
        printf("Monotonicy by dim non stationary solution. First step on non validity %d increasing indicator %d decreasing indicator  %d\n",
               t, 0, 0);
      });
}

bool structuralPropertiesPol::sSPol(feedbackSolutionMDP* sol) {
  const int n = statesToCheck(
      stateSpace, sol, solutionArray::action, "structuralPropertiesPol::sSPol");
  if (n < 0) return false;
  return scanSS(sol->getAction(), n, -1, detail);
}

bool structuralPropertiesPol::sSPol(nonStationarySolutionMDP* sol) {
  if (sol != nullptr && sol->getHorizon() <= 0) return true;
  const int n = statesToCheck(
      stateSpace, sol, solutionArray::action, "structuralPropertiesPol::sSPol");
  if (n < 0) return false;
  for (int t = 0; t < sol->getHorizon(); t++)
    if (!scanSS(sol->getActionAtStep(t), n, t, detail)) return false;
  return true;
}

// A stationary policy only drops to 0 along a line.
bool structuralPropertiesPol::sSPolByDim(feedbackSolutionMDP* sol, int dim) {
  const int n = statesToCheckAlong(
      stateSpace, sol, solutionArray::action, dim,
      "structuralPropertiesPol::sSPolByDim");
  if (n < 0) return false;
  return sSAlongDim(stateSpace, dim, n, 1, 0, detail,
                    [sol](int) { return sol->getAction(); });
}

// A time-dependent policy may also step down by exactly one. Every line of
// every step is examined; the lines name no step.
bool structuralPropertiesPol::sSPolByDim(nonStationarySolutionMDP* sol,
                                         int dim) {
  if (sol != nullptr && sol->getHorizon() <= 0) return true;
  const int n = statesToCheckAlong(
      stateSpace, sol, solutionArray::action, dim,
      "structuralPropertiesPol::sSPolByDim");
  if (n < 0) return false;
  return sSAlongDim(stateSpace, dim, n, sol->getHorizon(), 1, detail,
                    [sol](int t) { return sol->getActionAtStep(t); });
}

int structuralPropertiesPol::thresholdPol(feedbackSolutionMDP*) {
  fputs("warning thresholdPol not implemented", stdout);
  return 0;
}

int structuralPropertiesPol::thresholdPol(nonStationarySolutionMDP*) {
  fputs("warning thresholdPol not implemented", stdout);
  return 0;
}
