#ifndef ZELVANE_MDP_SOLVERS_H
#define ZELVANE_MDP_SOLVERS_H

// The model classes' iterative solvers with the solve's options and report
// (mdp/engine/solveOptions.h): threads for the Jacobi sweeps, an observer
// of the iterations, an interrupt check, and back the iteration count, the
// final distance, whether the stopping rule was met and the wall time.
//
// Each does exactly what the model's operation of the same name does (the
// same messages, the same completion line on stdout, the same solution bit
// for bit, whatever the thread count); the operation is this function with
// the default options. The solution belongs to the caller; it is null when
// the operation returns null.
//
//   zelvane::solveOptions options;
//   options.threads = 4;
//   auto run = zelvane::valueIteration(model, 1e-8, 1000, options);
//   printf("%d sweeps, distance %g\n", run.report.iterations, run.report.distance);

#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/engine/solveOptions.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/totalRewardMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace zelvane {

// discountedMDP::valueIteration(epsilon, maxIter) and, from the values of
// `start`, valueIteration(epsilon, maxIter, start).
solved<feedbackSolutionMDP> valueIteration(discountedMDP& model, double epsilon, int maxIter,
                                           const solveOptions& options = solveOptions());
solved<feedbackSolutionMDP> valueIterationFrom(discountedMDP& model, double epsilon,
                                               int maxIter, solutionMDP* start,
                                               const solveOptions& options = solveOptions());
// discountedMDP::valueIterationGS (in-place sweeps: always one thread).
solved<feedbackSolutionMDP> valueIterationGS(discountedMDP& model, double epsilon, int maxIter,
                                             const solveOptions& options = solveOptions());
// discountedMDP::policyIterationModified, from the standard start or from
// the values of `start`.
solved<feedbackSolutionMDP> policyIterationModified(
    discountedMDP& model, double epsilon, int maxIter, double delta, int maxInIter,
    const solveOptions& options = solveOptions());
solved<feedbackSolutionMDP> policyIterationModifiedFrom(
    discountedMDP& model, double epsilon, int maxIter, double delta, int maxInIter,
    solutionMDP* start, const solveOptions& options = solveOptions());

// averageMDP's valueIteration, relativeValueIteration,
// policyIterationModified and policyIterationModifiedAA.
solved<feedbackSolutionMDP> valueIteration(averageMDP& model, double epsilon, int maxIter,
                                           const solveOptions& options = solveOptions());
solved<feedbackSolutionMDP> relativeValueIteration(averageMDP& model, double epsilon,
                                                   int maxIter,
                                                   const solveOptions& options = solveOptions());
solved<feedbackSolutionMDP> policyIterationModified(
    averageMDP& model, double epsilon, int maxIter, double delta, int maxInIter,
    const solveOptions& options = solveOptions());
solved<feedbackSolutionMDP> policyIterationModifiedAA(
    averageMDP& model, double epsilon, int maxIter, double delta, int maxInIter,
    const solveOptions& options = solveOptions());

// totalRewardMDP's valueIteration and policyIterationModified.
solved<feedbackSolutionMDP> valueIteration(totalRewardMDP& model, double epsilon, int maxIter,
                                           const solveOptions& options = solveOptions());
solved<feedbackSolutionMDP> policyIterationModified(
    totalRewardMDP& model, double epsilon, int maxIter, double delta, int maxInIter,
    const solveOptions& options = solveOptions());

// Backward induction, the finite-horizon models' valueIteration(): the
// report counts the horizon as the iterations, with distance 0 (converged);
// the observer is not called (there is no distance to report).
solved<nonStationarySolutionMDP> valueIteration(finiteHorizonMDP& model,
                                                const solveOptions& options = solveOptions());
solved<nonStationarySolutionMDP> valueIteration(finiteHorizonDiscountedMDP& model,
                                                const solveOptions& options = solveOptions());

}  // namespace zelvane

#endif
