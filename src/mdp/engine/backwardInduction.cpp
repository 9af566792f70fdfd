#include "mdp/engine/backwardInduction.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#include "matrix/sparseMatrix.h"
#include "mdp/engine/argumentChecks.h"
#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/inducedChain.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/sweep.h"
#include "mdp/genericMDP.h"
#include "sets/zelvaneSet.h"
#include "solutions/nonStationarySolutionMDP.h"
#include "util/cArray.h"

namespace zelvane {
namespace engine {

namespace {

// The greedy sweeps of backward induction, last step first, over the
// state and action walks. Rows of the new solution are filled in place:
// they were allocated (and zeroed) by its constructor, which is all that
// handing it fresh rows would achieve.
template <bool Discounted>
void induce(solveContext& run, const modelView& v, double beta, bestActionChooser& choose,
            nonStationarySolutionMDP& sol, int H) {
  const visitOrder walk(v, run);
  // The last step has no successor: its value is the one-step reward.
  greedySweep(walk, choose, nullptr, sol.getValueAtStep(H - 1),
              sol.getActionAtStep(H - 1), lastStep{v});
  const finiteStep<Discounted> q{v, beta};
  for (int t = H - 2; t >= 0; t--) {
    run.poll();
    greedySweep(walk, choose, sol.getValueAtStep(t + 1),
                sol.getValueAtStep(t), sol.getActionAtStep(t), q);
  }
}

// Policy evaluation sweeps, last step first, into the policy's value rows.
// Actions of the earlier steps were checked by the caller. An action of the
// last step outside [0, m) has no cell in the dense reward table; it reads
// the reward matrix itself, as the plain walk does (getEntry finds no such
// column unless the matrix is wider than the action set).
template <bool Discounted>
void evaluate(solveContext& run, const modelView& v, double beta, sparseMatrix* reward,
              nonStationarySolutionMDP& p, int H) {
  const int m = v.nbActions;
  const visitOrder walk(v, run);
  policySweep(walk, p.getActionAtStep(H - 1), nullptr, p.getValueAtStep(H - 1),
              [&v, m, reward](int s, int a, double*) {
                return (a >= 0 && a < m) ? v.rewardOf(s, a)
                                         : reward->getEntry(s, a);
              });
  const finiteStep<Discounted> q{v, beta};
  for (int t = H - 2; t >= 0; t--) {
    run.poll();
    policySweep(walk, p.getActionAtStep(t), p.getValueAtStep(t + 1),
                p.getValueAtStep(t), q);
  }
}

// The policy as a nonStationarySolutionMDP, or null after writing the line
// "Wrong type of policy".
nonStationarySolutionMDP* asStepPolicy(solutionMDP* policy) {
  return asPolicy<nonStationarySolutionMDP>(policy);
}

// Whether p has action rows for steps [0, steps) covering n states;
// reports the reason on stderr when it does not.
bool hasActions(nonStationarySolutionMDP& p, int steps, int n,
                const char* who) {
  if (p.getSize() < n) {
    fprintf(stderr, "Error in %s: the given policy covers %d states, the model has %d. Nothing returned.\n",
            who, p.getSize(), n);
    return false;
  }
  for (int t = 0; t < steps; t++) {
    if (p.getAction() == nullptr || p.getActionAtStep(t) == nullptr) {
      fprintf(stderr, "Error in %s: the given policy has no actions for step %d. Nothing returned.\n",
              who, t);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

nonStationarySolutionMDP* induction(solveContext& run, const modelView& v, bool minimise,
                                    const horizonCriterion& c) {
  const int H = c.horizon;
  std::unique_ptr<nonStationarySolutionMDP> sol(
      new nonStationarySolutionMDP(H, v.nbStates));
  sol->setSize(v.nbStates);
  // No step, nothing to decide: the solution stays without steps.
  if (H == 0) return sol.release();
  bestActionChooser choose(minimise);
  if (c.discounted)
    induce<true>(run, v, c.beta, choose, *sol, H);
  else
    induce<false>(run, v, c.beta, choose, *sol, H);
  return sol.release();
}

}  // namespace

nonStationarySolutionMDP* backwardInduction(solveContext& run, genericMDP& model,
                                            const horizonCriterion& c,
                                            const char* who) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  return induction(run, v, model.minimises(), c);
}

solved<nonStationarySolutionMDP> backwardInduction(const modelView& v, bool minimise,
                                                   const horizonCriterion& c,
                                                   const solveOptions& options) {
  const stopwatch clock;
  solveContext run(options);
  solved<nonStationarySolutionMDP> r;
  r.solution.reset(induction(run, v, minimise, c));
  r.report.iterations = c.horizon;
  r.report.converged = true;
  r.report.seconds = clock.seconds();
  return r;
}

// Values are written into the policy's existing value rows rather than
// into fresh rows that replace them: the numbers are the same, and a row
// the caller fetched earlier (getValueAtStep) stays valid instead of being
// released under it. Missing value rows are created. Everything that can
// fail is checked before the first value is written, so a refused or
// throwing call leaves the policy as it was.
double* evaluatePolicy(solveContext& run, genericMDP& model, const horizonCriterion& c,
                       solutionMDP* policy, const char* who) {
  nonStationarySolutionMDP* p = asStepPolicy(policy);
  if (p == nullptr) return nullptr;
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int H = c.horizon;
  const int n = v.nbStates;
  if (H < 1) {
    fprintf(stderr, "Error in %s: the model's horizon is %d, there is no step to evaluate. Nothing returned.\n",
            who, H);
    return nullptr;
  }
  if (p->getHorizon() != H) {
    fprintf(stderr, "Error in %s: the given policy has %d steps, the model's horizon is %d. Nothing returned.\n",
            who, p->getHorizon(), H);
    return nullptr;
  }
  if (!hasActions(*p, H, n, who)) return nullptr;
  for (int t = H - 2; t >= 0; t--)
    if (!usablePolicy(model, visitOrder(v), p->getActionAtStep(t), who))
      return nullptr;
  for (int t = 0; t < H; t++)
    if (p->getValue() == nullptr || p->getValueAtStep(t) == nullptr)
      p->setValueAtStep(t, zelvane::callocArray<double>(p->getSize()));

  if (c.discounted)
    evaluate<true>(run, v, c.beta, model.getReward(), *p, H);
  else
    evaluate<false>(run, v, c.beta, model.getReward(), *p, H);
  return p->getValueAtStep(0);
}

// The chain of the step-0 actions is built as a stationary policy's chain
// (chainOf), which also checks each row's action.
sparseMatrix* stepZeroChain(genericMDP& model, solutionMDP* policy,
                            const char* who) {
  nonStationarySolutionMDP* p = asStepPolicy(policy);
  if (p == nullptr) return nullptr;
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int n = v.nbStates;
  if (p->getHorizon() < 1) {
    fprintf(stderr, "Error in %s: the given policy has no step 0. Nothing returned.\n", who);
    return nullptr;
  }
  if (!hasActions(*p, 1, n, who)) return nullptr;
  return chainOf(model, v, p->getActionAtStep(0), who);
}

nonStationarySolutionMDP* notRelevant(genericMDP& model, int horizon) {
  std::cout << "No relevant for finite horizon MDP" << std::endl;
  const long n = model.getStateSpace()->cardinal();
  // An infinite set (cardinal -2) or one beyond the index range has no
  // array length.
  if (n < 0 || n > INT_MAX) throw std::bad_array_new_length();
  return new nonStationarySolutionMDP(horizon, static_cast<int>(n));
}

}  // namespace engine
}  // namespace zelvane
