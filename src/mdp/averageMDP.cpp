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
#include "mdp/engine/inducedChain.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/sweep.h"
#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/solveRecord.h"
#include "solutions/feedbackSolutionMDP.h"
#include "util/cArray.h"

// What the solvers do with models and arguments outside their contract:
//  - A missing reward matrix, an empty transition slot or a matrix too small
//    for the state space: the model view refuses it with an "Error in
//    averageMDP::..." line on stderr and the solver returns null, instead
//    of reading through a null pointer.
//  - An empty state space: every sweep visits nothing and the distance of
//    two empty vectors is taken as 0 (a span has no first entry to start
//    from), so a solver stops after one sweep and returns an empty solution
//    with gain 0. relativeValueIteration refuses it, since no reference
//    state exists.
//  - An empty action space: no action ever beats the starting bound, so the
//    values are that bound and the policy holds action 0, as the best-action
//    rule says; where a sweep would then read action 0's matrix, checked
//    access throws std::out_of_range as it does for any missing slot.
//  - A reference index outside [0, states): relativeValueIteration prints
//    an error on stderr and returns null; it would otherwise read a row and
//    a value that do not exist. changeIndex itself accepts any index, so the
//    state space may still change size before the solve.
//  - epsilon, delta and the limits are taken as given: every loop is bounded
//    by its limit and runs at least once, so no value makes a run endless.
//  - A policy handed to policyCost or getChain must cover the model's
//    states with the arrays the operation reads; a smaller one, or one
//    without those arrays, prints an error on stderr and gives null rather
//    than reading past their end.

using namespace zelvane::engine;
using zelvane::cArray;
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

averageMDP::averageMDP(std::string rule, zelvaneSet* states,
                       zelvaneSet* actions, std::vector<sparseMatrix*> trans,
                       sparseMatrix* reward)
    : genericMDP("discrete", rule, states, actions, trans, reward),
      criteria("average"),
      refIndex(0) {}

averageMDP::averageMDP(std::string rule, zelvaneSet* states,
                       zelvaneSet* actions, std::vector<sparseMatrix*> trans,
                       std::vector<sparseMatrix*> rewards)
    : genericMDP("discrete", rule, states, actions, trans, rewards),
      criteria("average"),
      refIndex(0) {}

averageMDP::averageMDP(std::string rule, zelvaneSet* states,
                       zelvaneSet* actions, sparseMatrix* reward)
    : genericMDP("discrete", rule, states, actions, reward),
      criteria("average"),
      refIndex(0) {}

averageMDP::~averageMDP() {}

void averageMDP::writeMDP() {
  puts("#############################################");
  puts("write Average MDP");
  printf("MDP Criteria : %s \n", criteria.c_str());
  genericMDP::writeMDP();
}

void averageMDP::changeIndex(int index) { refIndex = index; }

// Jacobi value iteration on raw values: they grow by about the gain at
// every sweep, so the distance is the span of the change, and the midpoint
// of its extremes estimates the gain.
feedbackSolutionMDP* averageMDP::valueIteration(double epsilon,
                                                int maxIter) {
  iterationEnd end;
  feedbackSolutionMDP* sol =
      undiscountedValueIteration(*this, epsilon, maxIter, distanceKind::span,
                                 "averageMDP::valueIteration", end);
  if (sol == nullptr) return nullptr;

  printf("# Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist);
  return withGain(sol, end.gain);
}

// Relative value iteration: every sweep subtracts g, the best one-step
// value at the reference state, from each candidate before comparing, so
// the reference state stays at 0. A final greedy sweep on the last relative
// values gives the policy and the values returned (g not subtracted).
// One chooser serves the whole call, g's choice included, as the rule asks.
feedbackSolutionMDP* averageMDP::relativeValueIteration(double epsilon,
                                                        int maxIter) {
  const char* who = "averageMDP::relativeValueIteration";
  modelView v;
  if (!v.build(*this, who)) return nullptr;
  const int n = v.nbStates;
  const int r = refIndex;
  if (r < 0 || r >= n) {
    fprintf(stderr, "Error in %s: the reference state %d is outside [0, %d). No solution returned.\n",
            who, r, n);
    return nullptr;
  }

  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);
  cArray<int> policy = zeroed<int>(n);
  cArray<double> hOld = zeroed<double>(n);
  cArray<double> hNew = zeroed<double>(n);
  bestActionChooser choose(isMin);
  const visitOrder walk(v);
  const undiscounted q{v, distanceKind::span};
  double g = 0.0;
  // q minus g, for the sweeps of the relative values.
  auto relative = [&q, &g](int s, int a, double* V) { return q(s, a, V) - g; };
  auto keepValue = [&hNew](int s, const bestActionChooser& c) {
    hNew[s] = c.bestValue();
  };
  const iterationEnd end = iterate(epsilon, maxIter, [&](double&) {
    g = bestValueAt(walk, choose, r, hOld.get(), q);
    greedySweep(walk, choose, hOld.get(), relative, keepValue, 0, n);
    // n >= 1: the reference state exists, so the span is read from it on.
    const double d = distanceOf(distanceKind::span, hNew.get(), hOld.get(), n,
                                nullptr);
    hNew.swap(hOld);
    return d;
  });
  printf("# Relative Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist);

  // Final greedy sweep of the last relative values (now in hOld) into
  // hNew. The value kept is Q at the chosen action: the best value itself
  // when some action won, and only where none beat the starting bound is it
  // recomputed for the inherited action, whose slot is checked first.
  double* h = hOld.get();
  double* w = hNew.get();
  greedySweep(walk, choose, h, w, policy.get(), q);
  const double bound = isMin ? DBL_MAX : -DBL_MAX;
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    if (w[s] != bound) continue;
    if (!usableAction(*this, v, policy[s], who)) return nullptr;
    w[s] = q(s, policy[s], h);
  }
  return withGain(handOver(std::move(sol), policy, hNew), g);
}

feedbackSolutionMDP* averageMDP::policyIterationModified(double epsilon,
                                                         int maxIter,
                                                         double delta,
                                                         int maxInIter) {
  return modifiedPolicyIteration(epsilon, maxIter, delta, maxInIter, false);
}

feedbackSolutionMDP* averageMDP::policyIterationModifiedAA(double epsilon,
                                                           int maxIter,
                                                           double delta,
                                                           int maxInIter) {
  return modifiedPolicyIteration(epsilon, maxIter, delta, maxInIter, true);
}

// Both forms share the outer loop; the by-index form visits states and
// actions by contiguous index from the first ones' indices and shrinks the
// inner tolerance as the improvements settle. The gain is the midpoint of
// the extreme changes of the last improvement.
feedbackSolutionMDP* averageMDP::modifiedPolicyIteration(double epsilon,
                                                         int maxIter,
                                                         double delta,
                                                         int maxInIter,
                                                         bool byIndex) {
  const char* who = byIndex ? "averageMDP::policyIterationModifiedAA"
                            : "averageMDP::policyIterationModified";
  const policyIterationSettings settings{epsilon, maxIter, delta, maxInIter,
                                         byIndex};
  iterationEnd end;
  feedbackSolutionMDP* sol = undiscountedPolicyIteration(
      *this, settings, distanceKind::span, byIndex, who, end);
  if (sol == nullptr) return nullptr;

  printf("# policy Iteration Modified Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist);
  return withGain(sol, end.gain);
}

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
  iterationEnd end;
  double* cost = undiscountedPolicyCost(*this, policy, epsilon, maxIter,
                                        "averageMDP::policyCost", end);
  if (cost == nullptr) return nullptr;

  std::cout << "# Power method Done. With " << end.k << " iterations and  final distance: " << end.dist
            << " average value " << end.gain << std::endl;
  // The evaluation accepted the policy, so it is a feedback solution.
  withGain(static_cast<feedbackSolutionMDP*>(policy), end.gain);
  return cost;
}

sparseMatrix* averageMDP::getChain(solutionMDP* policy) {
  return inducedChain(*this, policy, "averageMDP::getChain");
}
