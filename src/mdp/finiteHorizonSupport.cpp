#include "mdp/finiteHorizonSupport.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "mdp/bestAction.h"
#include "mdp/genericMDP.h"
#include "mdp/modelView.h"
#include "sets/zelvaneSet.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace finiteHorizonSupport {

namespace {

// C(s, a; V) in the model's order: the reward first, then the (discounted)
// expected value of the next step.
template <bool Discounted>
inline double stepValue(const modelView& v, double beta, int s, int a,
                        double* V) {
  const double future = v.matrix(a)->evaluateValueState(V, s);
  if (Discounted) return v.rewardOf(s, a) + beta * future;
  return v.rewardOf(s, a) + future;
}

// The greedy sweeps of backward induction, last step first. Rows of the
// new solution are filled in place: they were allocated (and zeroed) by its
// constructor, which is all that handing it fresh rows would achieve.
template <bool Discounted>
void induce(const modelView& v, double beta, bestActionChooser& choose,
            nonStationarySolutionMDP& sol, int H) {
  const int n = v.nbStates;
  const int m = v.nbActions;
  double* V = sol.getValueAtStep(H - 1);
  int* pol = sol.getActionAtStep(H - 1);
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    choose.start();
    for (int ja = 0; ja < m; ja++) {
      const int a = v.action(ja);
      choose.offer(a, v.rewardOf(s, a));
    }
    V[s] = choose.bestValue();
    pol[s] = choose.chosenAction();
  }
  for (int t = H - 2; t >= 0; t--) {
    double* next = sol.getValueAtStep(t + 1);
    V = sol.getValueAtStep(t);
    pol = sol.getActionAtStep(t);
    for (int ks = 0; ks < n; ks++) {
      const int s = v.state(ks);
      choose.start();
      for (int ja = 0; ja < m; ja++) {
        const int a = v.action(ja);
        choose.offer(a, stepValue<Discounted>(v, beta, s, a, next));
      }
      V[s] = choose.bestValue();
      pol[s] = choose.chosenAction();
    }
  }
}

// Policy evaluation sweeps, last step first, into the policy's value rows.
// Actions of the earlier steps were checked by the caller. An action of the
// last step outside [0, m) has no cell in the dense reward table; it reads
// the reward matrix itself, as the plain walk does (getEntry finds no such
// column unless the matrix is wider than the action set).
template <bool Discounted>
void evaluate(const modelView& v, double beta, sparseMatrix* reward,
              nonStationarySolutionMDP& p, int H) {
  const int n = v.nbStates;
  const int m = v.nbActions;
  double* W = p.getValueAtStep(H - 1);
  const int* act = p.getActionAtStep(H - 1);
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    const int a = act[s];
    W[s] = (a >= 0 && a < m) ? v.rewardOf(s, a) : reward->getEntry(s, a);
  }
  for (int t = H - 2; t >= 0; t--) {
    double* next = p.getValueAtStep(t + 1);
    W = p.getValueAtStep(t);
    act = p.getActionAtStep(t);
    for (int ks = 0; ks < n; ks++) {
      const int s = v.state(ks);
      W[s] = stepValue<Discounted>(v, beta, s, act[s], next);
    }
  }
}

// The policy as a nonStationarySolutionMDP, or null after writing the line
// "Wrong type of policy".
nonStationarySolutionMDP* asPolicy(solutionMDP* policy) {
  nonStationarySolutionMDP* p = dynamic_cast<nonStationarySolutionMDP*>(policy);
  if (p == nullptr) std::cout << "Wrong type of policy" << std::endl;
  return p;
}

// Whether sweeps may use the matrix of action a: checked access to the
// slot first (out_of_range propagates, as in the plain walk), then the slot
// must be one the view checked.
bool usableAction(genericMDP& model, const modelView& v, int a,
                  const char* who) {
  (void)model.getTransitions().at(static_cast<size_t>(a));
  if (v.matrix(a) != nullptr) return true;
  fprintf(stderr, "Error in %s: no usable transition matrix for action %d. Nothing returned.\n",
          who, a);
  return false;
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

nonStationarySolutionMDP* backwardInduction(genericMDP& model,
                                            const criterion& c,
                                            const char* who) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int H = c.horizon;
  std::unique_ptr<nonStationarySolutionMDP> sol(
      new nonStationarySolutionMDP(H, v.nbStates));
  sol->setSize(v.nbStates);
  // No step, nothing to decide: the solution stays without steps.
  if (H == 0) return sol.release();
  bestActionChooser choose(model.minimises());
  if (c.discounted)
    induce<true>(v, c.beta, choose, *sol, H);
  else
    induce<false>(v, c.beta, choose, *sol, H);
  return sol.release();
}

// Values are written into the policy's existing value rows rather than
// into fresh rows that replace them: the numbers are the same, and a row
// the caller fetched earlier (getValueAtStep) stays valid instead of being
// released under it. Missing value rows are created. Everything that can
// fail is checked before the first value is written, so a refused or
// throwing call leaves the policy as it was.
double* evaluatePolicy(genericMDP& model, const criterion& c,
                       solutionMDP* policy, const char* who) {
  nonStationarySolutionMDP* p = asPolicy(policy);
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
  for (int t = H - 2; t >= 0; t--) {
    const int* act = p->getActionAtStep(t);
    for (int ks = 0; ks < n; ks++)
      if (!usableAction(model, v, act[v.state(ks)], who)) return nullptr;
  }
  for (int t = 0; t < H; t++)
    if (p->getValue() == nullptr || p->getValueAtStep(t) == nullptr)
      p->setValueAtStep(t, new double[p->getSize()]());

  if (c.discounted)
    evaluate<true>(v, c.beta, model.getReward(), *p, H);
  else
    evaluate<false>(v, c.beta, model.getReward(), *p, H);
  return p->getValueAtStep(0);
}

// Row i of the chain holds the cells (i, j) of the chosen action's matrix
// whose value (the sum of their stored entries) is strictly positive, in
// increasing column order. Only stored entries are visited: they are summed
// per column from 0.0 in stored order, exactly as getEntry sums them, and a
// column without entries would give 0.0, which is never copied, so the
// result is the one the scan over all n columns gives.
sparseMatrix* stepZeroChain(genericMDP& model, solutionMDP* policy,
                            const char* who) {
  nonStationarySolutionMDP* p = asPolicy(policy);
  if (p == nullptr) return nullptr;
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int n = v.nbStates;
  if (p->getHorizon() < 1) {
    fprintf(stderr, "Error in %s: the given policy has no step 0. Nothing returned.\n", who);
    return nullptr;
  }
  if (!hasActions(*p, 1, n, who)) return nullptr;
  const int* act = p->getActionAtStep(0);
  for (int i = 0; i < n; i++)
    if (!usableAction(model, v, act[i], who)) return nullptr;

  std::unique_ptr<sparseMatrix> chain(new sparseMatrix(n));
  std::vector<double> cell(static_cast<size_t>(n), 0.0);
  std::vector<char> seen(static_cast<size_t>(n), 0);
  std::vector<int> cols(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const sparseMatrix* M = v.matrix(act[i]);
    const int len = M->rowLength(i);
    const int* c = M->rowColumns(i);
    const double* x = M->rowValues(i);
    int count = 0;
    for (int e = 0; e < len; e++) {
      const int j = c[e];
      if (!seen[j]) {
        seen[j] = 1;
        cols[count++] = j;
      }
      cell[j] += x[e];
    }
    std::sort(cols.begin(), cols.begin() + count);
    for (int k = 0; k < count; k++) {
      const int j = cols[k];
      const double x = cell[j];
      cell[j] = 0.0;
      seen[j] = 0;
      // The cell is new in this row, so this appends just as addToEntry
      // would, without searching the row for the column first.
      if (x > 0.0 && !chain->setEntry(i, j, x)) throw std::bad_alloc();
    }
  }
  return chain.release();
}

nonStationarySolutionMDP* notRelevant(genericMDP& model, int horizon) {
  std::cout << "No relevant for finite horizon MDP" << std::endl;
  const long n = model.getStateSpace()->cardinal();
  // An infinite set (cardinal -2) or one beyond the index range has no
  // array length.
  if (n < 0 || n > INT_MAX) throw std::bad_array_new_length();
  return new nonStationarySolutionMDP(horizon, static_cast<int>(n));
}

}  // namespace finiteHorizonSupport
