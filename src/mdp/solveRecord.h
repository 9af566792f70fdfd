#ifndef ZELVANE_MDP_SOLVERECORD_H
#define ZELVANE_MDP_SOLVERECORD_H

// How the last solve of the calling thread ended, as numbers: every
// iterative solver records its iteration count and final distance where it
// prints its completion line, so callers (the Python package among them)
// read them without parsing text. Kept per thread, so solves running on
// other threads never overwrite each other's record.

namespace zelvane {

struct solveRecord {
  bool done = false;      // a solver has recorded its end since the last clear
  int iterations = 0;     // the count printed in the completion line
  double distance = 0.0;  // the distance printed in the completion line
  bool converged = false; // the solver's stopping rule was met
};

// Records the end of a solve on the calling thread.
void recordSolveEnd(int iterations, double distance, bool converged = false);

// The calling thread's last record (done = false when nothing was recorded
// since clearSolveRecord()).
solveRecord lastSolveRecord();

// Forgets the calling thread's record.
void clearSolveRecord();

}  // namespace zelvane

#endif
