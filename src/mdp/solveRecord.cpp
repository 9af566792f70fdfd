#include "mdp/solveRecord.h"

namespace zelvane {

namespace {
thread_local solveRecord lastRecord;
}

void recordSolveEnd(int iterations, double distance) {
  lastRecord.done = true;
  lastRecord.iterations = iterations;
  lastRecord.distance = distance;
}

solveRecord lastSolveRecord() { return lastRecord; }

void clearSolveRecord() { lastRecord = solveRecord(); }

}  // namespace zelvane
