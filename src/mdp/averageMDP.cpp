#include "mdp/averageMDP.h"

#include <cfloat>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>

#include "mdp/engine/argumentChecks.h"
#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/handOver.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/sweep.h"
#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/engine/solveContext.h"
#include "mdp/solvers.h"
#include "solutions/feedbackSolutionMDP.h"
#include "util/cArray.h"

// Beyond what undiscountedModel says of both criteria:
//  - relativeValueIteration refuses an empty state space, since no
//    reference state exists.
//  - A reference index outside [0, states): relativeValueIteration prints
//    an error on stderr and returns null; it would otherwise read a row and
//    a value that do not exist. changeIndex itself accepts any index, so the
//    state space may still change size before the solve.

using namespace zelvane::engine;
using zelvane::cArray;
using zelvane::solved;
using zelvane::solveOptions;
using zelvane::zeroed;

namespace {

// Turns on the average-cost line of a solution (computed or given) and
// records its gain; returns the solution.
feedbackSolutionMDP* withGain(feedbackSolutionMDP* sol, double gain) {
  sol->setIndAvg(true);
  sol->setAvgCost(gain);
  return sol;
}

}  // namespace

averageMDP::~averageMDP() {}

void averageMDP::writeMDP() {
  puts("#############################################");
  puts("write Average MDP");
  printf("MDP Criteria : %s \n", criteria.c_str());
  genericMDP::writeMDP();
}

void averageMDP::changeIndex(int index) {
  inUse.refuseChange("genericMDP: the model is in use by a solve or an export");
  refIndex = index;
}

// Relative value iteration: every sweep subtracts g, the best one-step
// value at the reference state, from each candidate before comparing, so
// the reference state stays at 0. A final greedy sweep on the last relative
// values gives the policy and the values returned (g not subtracted).
// One chooser serves the whole call, g's choice included, as the rule asks.
feedbackSolutionMDP* averageMDP::relativeValueIteration(double epsilon,
                                                        int maxIter) {
  return zelvane::relativeValueIteration(*this, epsilon, maxIter).solution.release();
}

feedbackSolutionMDP* averageMDP::policyIterationModifiedAA(double epsilon,
                                                           int maxIter,
                                                           double delta,
                                                           int maxInIter) {
  return zelvane::policyIterationModifiedAA(*this, epsilon, maxIter, delta, maxInIter)
      .solution.release();
}

namespace zelvane {

solved<feedbackSolutionMDP> relativeValueIteration(averageMDP& m, double epsilon, int maxIter,
                                                   const solveOptions& options) {
  const char* who = "averageMDP::relativeValueIteration";
  const stopwatch clock;
  solved<feedbackSolutionMDP> result;
  modelView v;
  if (!v.build(m, who)) return result;
  const int n = v.nbStates;
  const int r = m.referenceIndex();
  const bool isMin = m.minimises();
  if (r < 0 || r >= n) {
    fprintf(stderr, "Error in %s: the reference state %d is outside [0, %d). No solution returned.\n",
            who, r, n);
    return result;
  }

  solveContext run(options);
  iterationEnd end;
  double g = 0.0;
  result.solution.reset(engine::relativeValueIteration(
      run, v, isMin, r, epsilon, maxIter, [&](int a) { return usableAction(m, v, a, who); }, end,
      g));
  printf("# Relative Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  if (!result.solution) return result;
  withGain(result.solution.get(), g);
  result.report = reportOf(end, clock.seconds());
  return result;
}

}  // namespace zelvane

feedbackSolutionMDP* averageMDP::valueIterationGS(double /*epsilon*/,
                                                  int /*maxIter*/) {
  std::cout << "Warning NOT Implemented" << std::endl;
  return nullptr;
}

feedbackSolutionMDP* averageMDP::policyIteration(int /*maxIter*/) {
  std::cout << "Warning NOT Implemented" << std::endl;
  return nullptr;
}

// Power method from the policy's own values; the span of the change
// decides the stop and its extremes give the gain, which is also recorded
// in the policy (its actions and values are left as they are).
double* averageMDP::policyCost(solutionMDP* policy, double epsilon,
                               int maxIter) {
  const zelvane::solveOptions options;
  solveContext run(options);
  iterationEnd end;
  double* cost = undiscountedPolicyCost(run, *this, policy, epsilon, maxIter,
                                        "averageMDP::policyCost", end);
  if (cost == nullptr) return nullptr;

  std::cout << "# Power method Done. With " << end.k << " iterations and  final distance: " << end.dist
            << " average value " << end.gain << std::endl;
  // The evaluation accepted the policy, so it is a feedback solution.
  withGain(static_cast<feedbackSolutionMDP*>(policy), end.gain);
  return cost;
}
