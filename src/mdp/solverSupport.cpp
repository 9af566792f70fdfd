#include "mdp/solverSupport.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "matrix/sparseMatrix.h"
#include "mdp/alglin.h"
#include "mdp/genericMDP.h"
#include "sets/zelvaneSet.h"
#include "solutions/feedbackSolutionMDP.h"

namespace solverSupport {

int firstIndex(zelvaneSet* set) {
  cArray<int> buffer = zeroed<int>(set->totNbDims());
  set->firstState(buffer.get());
  return set->index(buffer.get());
}

void reportWrongPolicyType() {
  std::cout << "Wrong type of policy" << std::endl;
}

bool coversModel(feedbackSolutionMDP* f, int n, const char* who,
                 bool needActions, bool needValues) {
  if (f->getSize() < n) {
    fprintf(stderr, "Error in %s: the given solution covers %d states, the model has %d. Nothing returned.\n",
            who, f->getSize(), n);
    return false;
  }
  if (n == 0) return true;
  const char* missing = nullptr;
  if (needActions && f->getAction() == nullptr)
    missing = "action";
  else if (needValues && f->getValue() == nullptr)
    missing = "value";
  if (missing == nullptr) return true;
  fprintf(stderr, "Error in %s: the given solution has no %s array. Nothing returned.\n",
          who, missing);
  return false;
}

bool usableAction(genericMDP& model, const modelView& v, int a,
                  const char* who) {
  (void)model.getTransitions().at(static_cast<size_t>(a));
  if (v.matrix(a) != nullptr) return true;
  fprintf(stderr, "Error in %s: no usable transition matrix for action %d. Nothing returned.\n",
          who, a);
  return false;
}

bool usablePolicy(genericMDP& model, const visitOrder& o, const int* act,
                  const char* who) {
  for (int ks = 0; ks < o.v.nbStates; ks++)
    if (!usableAction(model, o.v, act[o.state(ks)], who)) return false;
  return true;
}

bool indexedSweepsUsable(genericMDP& model, const modelView& v, int s0,
                         int a0, const char* who) {
  // Actions first: an index outside the slots throws std::out_of_range
  // before anything else is said, as the first sweep would.
  for (int j = 0; j < v.nbActions; j++)
    if (!usableAction(model, v, a0 + j, who)) return false;
  // Anything but s0 = 0 would read and write outside the value vectors.
  if (v.nbStates > 0 && s0 != 0) {
    fprintf(stderr, "Error in %s: the first state has index %d instead of 0. No solution returned.\n",
            who, s0);
    return false;
  }
  return true;
}

std::unique_ptr<feedbackSolutionMDP> emptySolution(int n) {
  std::unique_ptr<feedbackSolutionMDP> sol(new feedbackSolutionMDP());
  sol->setSize(n);
  return sol;
}

feedbackSolutionMDP* handOver(std::unique_ptr<feedbackSolutionMDP> sol,
                              cArray<int>& policy, cArray<double>& values) {
  sol->setAction(policy.release());
  sol->setValue(values.release());
  return sol.release();
}

// Row i of the chain holds the cells (i, j) of the chosen action's matrix
// whose value (the sum of their stored entries) is strictly positive, added
// in increasing column order. Only the stored entries are visited: they are
// summed per column from 0.0 in stored order, exactly as getEntry sums them,
// and a column without entries would give 0.0, which is never copied, so the
// result is the one the full scan over all n columns gives.
sparseMatrix* chainOf(genericMDP& model, const modelView& v, const int* act,
                      const char* who) {
  const int n = v.nbStates;
  std::unique_ptr<sparseMatrix> chain(new sparseMatrix(n));
  cArray<double> cell = zeroed<double>(n);
  cArray<char> seen = zeroed<char>(n);
  cArray<int> cols = zeroed<int>(n);
  for (int i = 0; i < n; i++) {
    const int a = act[i];
    if (!usableAction(model, v, a, who)) return nullptr;
    const sparseMatrix* M = v.matrix(a);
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
    std::sort(cols.get(), cols.get() + count);
    for (int t = 0; t < count; t++) {
      const int j = cols[t];
      const double p = cell[j];
      cell[j] = 0.0;
      seen[j] = 0;
      // The cell is new in this row, so this appends just as addToEntry
      // would, without searching the row for the column first.
      if (p > 0.0 && !chain->setEntry(i, j, p)) throw std::bad_alloc();
    }
  }
  return chain.release();
}

sparseMatrix* inducedChain(genericMDP& model, solutionMDP* policy,
                           const char* who) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  if (!coversModel(f, v.nbStates, who, true, false)) return nullptr;
  return chainOf(model, v, f->getAction(), who);
}

// ------------------------------------------------ undiscounted criteria

double distanceOf(distanceKind kind, double* newer, double* older, int n,
                  double* gain) {
  if (kind == distanceKind::largest) return Norm(newer, older, n);
  if (n <= 0) {
    if (gain != nullptr) *gain = 0.0;
    return 0.0;
  }
  double max;
  double min;
  const double d = SpanRecup(newer, older, n, &max, &min);
  if (gain != nullptr) *gain = (max + min) * 0.5;
  return d;
}

namespace {

// The undiscounted one-step value on the view, for the greedy sweeps.
struct undiscountedStep {
  const modelView& v;
  double operator()(int s, int a, double* V) const {
    return undiscountedQ(v, s, a, V);
  }
};

// Greedy sweep with the undiscounted one-step value.
inline void improve(const visitOrder& o, bestActionChooser& choose,
                    double* in, double* out, int* pol) {
  greedySweep(o, choose, in, out, pol, undiscountedStep{o.v});
}

// out[s] = Q(s, act[s]; in) for every state, in the order's sequence.
inline void follow(const visitOrder& o, const int* act, double* in,
                   double* out) {
  const int n = o.v.nbStates;
  for (int ks = 0; ks < n; ks++) {
    const int s = o.state(ks);
    out[s] = undiscountedQ(o.v, s, act[s], in);
  }
}

}  // namespace

feedbackSolutionMDP* undiscountedValueIteration(genericMDP& model,
                                                double epsilon, int maxIter,
                                                distanceKind kind,
                                                const char* who,
                                                iterationEnd& end) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int n = v.nbStates;

  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);
  cArray<int> policy = zeroed<int>(n);
  cArray<double> prev = zeroed<double>(n);
  cArray<double> next = zeroed<double>(n);
  bestActionChooser choose(model.minimises());
  end = jacobiValueIteration(visitOrder(v), choose, epsilon, maxIter, kind,
                             prev, next, policy.get(), undiscountedStep{v});
  return handOver(std::move(sol), policy, next);
}

namespace {

// The loop of undiscountedPolicyIteration, from the values in W (zeros):
// on a normal end W holds the values to return and pol the last
// improvement's choices. Sets ok to false (after a message from
// usablePolicy) when the policy names a slot the view did not check.
iterationEnd policyIterationLoop(genericMDP& model, const visitOrder& o,
                                 bestActionChooser& choose,
                                 const policyIterationSettings& p,
                                 cArray<double>& W, cArray<double>& U,
                                 cArray<double>& X, int* pol, const char* who,
                                 bool& ok) {
  const int n = o.v.nbStates;
  double delta = p.delta;
  iterationEnd end;
  ok = true;
  for (;;) {
    end.k++;
    improve(o, choose, W.get(), U.get(), pol);
    const double d = distanceOf(p.kind, U.get(), W.get(), n, &end.gain);
    if (d < p.epsilon) {
      end.dist = d;
      W.swap(U);  // the improvement's result is returned
      return end;
    }
    // The tolerance reduced here stays reduced for later iterations.
    if (p.shrinkDelta && d < delta) delta = delta / 3.15;

    // The choices come from checked slots, except the chooser's initial
    // action 0 where nothing ever won: check before the sweeps read it
    // (out_of_range when there is no slot 0, as the plain sweep would).
    if (!usablePolicy(model, o, pol, who)) {
      ok = false;
      return end;
    }
    // Evaluation from X_0 = U: each sweep reads U and writes X, then the
    // two trade places, so U always holds the latest iterate.
    int j = 0;
    double e;
    do {
      j++;
      follow(o, pol, U.get(), X.get());
      e = distanceOf(p.kind, X.get(), U.get(), n, nullptr);
      U.swap(X);
    } while (e > delta && j < p.maxInIter);

    if (end.k >= p.maxIter) {
      // W still holds the input of this iteration's improvement, which is
      // what comes back; the evaluated values are dropped.
      end.dist = e;
      return end;
    }
    W.swap(U);
  }
}

}  // namespace

feedbackSolutionMDP* undiscountedPolicyIteration(
    genericMDP& model, const policyIterationSettings& p, bool byIndex,
    const char* who, iterationEnd& end) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int n = v.nbStates;
  int a0 = 0;
  if (byIndex) {
    const int s0 = firstIndex(model.getStateSpace());
    a0 = firstIndex(model.getActionSpace());
    if (!indexedSweepsUsable(model, v, s0, a0, who)) return nullptr;
  }

  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);
  cArray<int> policy = zeroed<int>(n);
  cArray<double> W = zeroed<double>(n);
  cArray<double> U = zeroed<double>(n);
  cArray<double> X = zeroed<double>(n);
  bestActionChooser choose(model.minimises());
  bool ok;
  end = policyIterationLoop(model, visitOrder(v, byIndex, a0), choose, p, W,
                            U, X, policy.get(), who, ok);
  if (!ok) return nullptr;
  return handOver(std::move(sol), policy, W);
}

double* undiscountedPolicyCost(genericMDP& model, solutionMDP* policy,
                               double epsilon, int maxIter, const char* who,
                               iterationEnd& end) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  const int n = v.nbStates;
  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  if (!coversModel(f, n, who, true, true)) return nullptr;
  const int* act = f->getAction();
  const visitOrder walk(v);
  if (!usablePolicy(model, walk, act, who)) return nullptr;

  cArray<double> W = zeroed<double>(n);
  cArray<double> U = zeroed<double>(n);
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    W[s] = f->getValueIndex(s);
  }
  end = iterationEnd();
  for (;;) {
    end.k++;
    follow(walk, act, W.get(), U.get());
    end.dist = distanceOf(distanceKind::span, U.get(), W.get(), n, &end.gain);
    if (!(end.dist > epsilon && end.k < maxIter)) break;
    U.swap(W);
  }
  return U.release();
}

}  // namespace solverSupport
