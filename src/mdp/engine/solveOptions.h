#ifndef ZELVANE_MDP_ENGINE_SOLVEOPTIONS_H
#define ZELVANE_MDP_ENGINE_SOLVEOPTIONS_H

// What a caller gives a solve besides the model and the method's own
// arguments, and what the solve gives back besides its solution. Both are
// plain values: a solve reads its options from its arguments and returns its
// report, so solves on different threads never see each other's.
//
// The model classes' own operations (discountedMDP::valueIteration, ...)
// solve with the default options; the functions of mdp/solvers.h and the
// certified methods (mdp/engine/certified.h) take them.

#include <functional>
#include <memory>

namespace zelvane {

struct solveOptions {
  // Threads of the whole Jacobi sweeps (greedy and policy sweeps that read
  // one array and write another): they then run over fixed blocks of states
  // on a pool of that many threads, made for the solve, the results bit for
  // bit those of one thread. 0: one per core; 1: the calling thread only.
  // Gauss-Seidel and in-place sweeps always run on the calling thread.
  int threads = 1;
  // Told (iteration, distance) by the solver's loop after each iteration
  // (for a certified method the distance is the gap of its bounds);
  // returning false stops the loop as if maxIter were reached. It runs on
  // the solving thread. None by default.
  std::function<bool(int iteration, double distance)> observer;
  // Asked between sweeps whether to stop; true makes the solve throw
  // zelvane::interrupted (util/interrupt.h), releasing what it allocated.
  // None by default: the process-wide check of util/interrupt.h then
  // applies (requestInterrupt, and the installed check at most every
  // kInterruptPeriodMs). A check given here replaces that one and is asked
  // at every poll.
  std::function<bool()> interrupt;
};

// How a solve ended.
struct solveReport {
  int iterations = 0;      // the count the completion line prints (the
                           // horizon for backward induction)
  double distance = 0.0;   // the final distance the completion line prints
                           // (a certified method's: the gap of its bounds;
                           // backward induction: 0)
  bool converged = false;  // the stopping rule was met (false when maxIter
                           // or the observer ended the solve first)
  double seconds = 0.0;    // wall time of the solve
};

// A solve's result: the new solution (null when the solver refused the
// model or its arguments, with its message on stderr) and its report.
template <class Solution, class Report = solveReport>
struct solved {
  std::unique_ptr<Solution> solution;
  Report report;
};

}  // namespace zelvane

#endif
