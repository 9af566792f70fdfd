#ifndef ZELVANE_MDP_ENGINE_DISCOUNTEDSOLVERS_H
#define ZELVANE_MDP_ENGINE_DISCOUNTEDSOLVERS_H

// The discounted criterion's solvers over a model view of either layout:
// discountedMDP's operations and the state-major model's run these, so a
// model gives the same bits in both forms. Each reports where it stopped in
// `end` and returns a new solution of the view's states that the caller
// owns; the caller prints its completion line and makes the report. Each
// runs in the solve's context `run` (threads, observer, interrupt check).

#include <cfloat>
#include <memory>
#include <utility>

#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/handOver.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/sweep.h"
#include "util/cArray.h"

class feedbackSolutionMDP;

namespace zelvane {
namespace engine {

// Stopping threshold of the iterations, from beta and epsilon.
inline double stopThreshold(double beta, double epsilon) {
  return ((1.0 - beta) * epsilon) / (beta + beta);
}

// Jacobi value iteration from the values in prev (one per state index).
feedbackSolutionMDP* discountedValueIteration(solveContext& run, const modelView& v,
                                              bool minimise, double beta,
                                              double epsilon, int maxIter,
                                              cArray<double>& prev, iterationEnd& end);

// Gauss-Seidel value iteration from zero values: states 0..n-1 and actions
// a0..a0+m-1 by increasing index, values updated in place; the distance of
// a sweep is the largest change it made.
feedbackSolutionMDP* discountedGaussSeidel(solveContext& run, const modelView& v,
                                           bool minimise, double beta,
                                           double epsilon, int maxIter, int a0,
                                           iterationEnd& end);

// The standard starting vector of modified policy iteration: the worst
// one-stage reward for the rule (the largest when minimising), as if
// earned forever, in every cell of W.
void standardStart(const modelView& v, bool minimise, double beta, double* W);

// A greedy solver's run: loop(order, chooser, pol) runs the iterations
// over the view's walk (its Jacobi sweeps on the threads of `run`), writing its choices into pol (an array of the
// sweptPolicy's element type) and returning where it ended; `spare` (a
// work array) is then released before the int policy is made, and a new
// solution adopts the policy and `result`.
template <class Loop>
feedbackSolutionMDP* greedyRun(const solveContext& run, const modelView& v, bool minimise,
                               cArray<double>& result, cArray<double>& spare, Loop loop,
                               iterationEnd& end) {
  const visitOrder order(v, run);
  sweptPolicy choices(order, v.nbStates);
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(v.nbStates);
  bestActionChooser choose(minimise);
  end = choices.with([&](auto* pol) { return loop(order, choose, pol); });
  spare.reset();
  cArray<int> policy = choices.widened();
  return handOver(std::move(sol), policy, result);
}

// Modified policy iteration from the values in W (see
// modifiedPolicyIteration in iteration.h; `usable` vets each policy).
template <class Usable>
feedbackSolutionMDP* discountedPolicyIteration(solveContext& run, const modelView& v,
                                               bool minimise, double beta,
                                               const policyIterationSettings& settings,
                                               cArray<double>& W, Usable usable,
                                               iterationEnd& end) {
  cArray<double> U = zeroed<double>(v.nbStates);
  bool ok;
  auto loop = [&](const visitOrder& order, bestActionChooser& choose, auto* pol) {
    return modifiedPolicyIteration(run, discounted{v, beta}, order, choose, settings, W, U, pol,
                                   usable, ok);
  };
  return greedyRun(run, v, minimise, W, U, loop, end);
}

}  // namespace engine
}  // namespace zelvane

#endif
