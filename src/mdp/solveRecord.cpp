/*
 * Keeps one solve record per thread in a thread_local variable: recordSolveEnd fills it,
 * lastSolveRecord returns a copy, and clearSolveRecord resets it.
 */
#include "mdp/solveRecord.h"

namespace zelvane {

namespace {
thread_local solveRecord lastRecord;
}

void recordSolveEnd(int iterations, double distance, bool converged) {
  lastRecord.done = true;
  lastRecord.converged = converged;
  lastRecord.iterations = iterations;
  lastRecord.distance = distance;
}

solveRecord lastSolveRecord() { return lastRecord; }

// A default-constructed record has done = false, which is how lastSolveRecord reports that nothing
// was recorded since this call.
void clearSolveRecord() { lastRecord = solveRecord(); }

}  // namespace zelvane
