#ifndef ZELVANE_TESTS_MDP_UNDISCOUNTEDMODELS_H
#define ZELVANE_TESTS_MDP_UNDISCOUNTEDMODELS_H

// Small models and a plain transcription of the undiscounted algorithms,
// shared by the averageMDP and totalRewardMDP tests. The sets and matrices
// live in a modelBundle (discountedModels.h); the model under test is built
// on them with modelOn.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/discountedModels.h"
#include "mdp/solverResults.h"
#include "mdp/testModel.h"
#include "sets/zelvaneInterval.h"
#include "solutions/feedbackSolutionMDP.h"

// The model of class M on the sets and matrices of b (which keeps them).
template <class M>
std::unique_ptr<M> modelOn(const modelBundle& b, const std::string& rule) {
  return std::unique_ptr<M>(new M(rule, b.states.get(), b.actions.get(),
                                  b.transPointers(), b.reward.get()));
}

// A bundle of interval sets with `m` empty n x n matrices and an n x m
// reward matrix, to be filled by the caller.
inline modelBundle emptyBundle(int n, int m) {
  modelBundle b;
  b.states.reset(new zelvaneInterval(0, n - 1));
  b.actions.reset(new zelvaneInterval(0, m - 1));
  for (int a = 0; a < m; a++) b.trans.emplace_back(new sparseMatrix(n));
  b.reward.reset(new sparseMatrix(n, m));
  return b;
}

// Two states, two actions.
//  - action 0: P = [[3/4, 1/4], [1/4, 3/4]], rewards (1, 0);
//  - action 1: P = [[1/4, 3/4], [3/4, 1/4]], rewards (2, 2).
// Under "min" action 0 is strictly best in every sweep below, and value
// iteration from zero gives V_k = (k/2 + 1 - 2^-k, k/2 - 1 + 2^-k): the
// change of sweep k is (1/2 + 2^-k, 1/2 - 2^-k), of span 2^(1-k) and
// midpoint 1/2 (the gain). Every number is a dyadic rational, so the
// expected values are exact.
inline modelBundle mixingModel() {
  modelBundle b = emptyBundle(2, 2);
  fill(*b.trans[0], {{0, 0, 0.75}, {0, 1, 0.25}, {1, 0, 0.25}, {1, 1, 0.75}});
  fill(*b.trans[1], {{0, 0, 0.25}, {0, 1, 0.75}, {1, 0, 0.75}, {1, 1, 0.25}});
  fill(*b.reward, {{0, 0, 1.0}, {1, 0, 0.0}, {0, 1, 2.0}, {1, 1, 2.0}});
  return b;
}

// Iterate k of value iteration on the mixing model under "min".
inline std::vector<double> mixingIterate(int k) {
  const double t = std::ldexp(1.0, -k);
  return {k / 2.0 + 1.0 - t, k / 2.0 - 1.0 + t};
}

// One state whose every action loops back with probability 1, with the
// given one-stage rewards.
inline modelBundle loopModel(const std::vector<double>& rewards) {
  const int m = static_cast<int>(rewards.size());
  modelBundle b = emptyBundle(1, m);
  for (int a = 0; a < m; a++) {
    b.trans[a]->setEntry(0, 0, 1.0);
    b.reward->setEntry(0, a, rewards[a]);
  }
  return b;
}

// Three states, 2 absorbing and reward-free, two actions:
//  - state 0: action 0 goes to 1 for 1, action 1 goes to 2 for 3;
//  - state 1: action 0 goes to 2 for 1, action 1 goes to 2 for 2;
//  - state 2: both actions stay, for 0.
// Total cost under "min": V* = (2, 1, 0), policy (0, 0, 0).
inline modelBundle absorbingModel() {
  modelBundle b = emptyBundle(3, 2);
  fill(*b.trans[0], {{0, 1, 1.0}, {1, 2, 1.0}, {2, 2, 1.0}});
  fill(*b.trans[1], {{0, 2, 1.0}, {1, 2, 1.0}, {2, 2, 1.0}});
  fill(*b.reward, {{0, 0, 1.0}, {0, 1, 3.0}, {1, 0, 1.0}, {1, 1, 2.0}});
  return b;
}

// Straight transcription of the undiscounted algorithms, for cross-checks:
// walks with firstState/nextState/index, one-step values with
// evaluateValueState and getEntry, one chosen-action variable per call,
// plain vectors copied instead of swapped.
struct undiscountedRun : plainRun {
  double gain = 0.0;
};

struct plainUndiscounted {
  const modelBundle& b;
  bool isMin;
  bool useSpan;  // average criterion: span distances and a gain

  int n() const { return static_cast<int>(b.states->cardinal()); }
  double q(int s, int a, const std::vector<double>& V) const {
    return b.trans.at(a)->evaluateValueState(const_cast<double*>(V.data()), s) +
           b.reward->getEntry(s, a);
  }
  double extreme() const { return isMin ? DBL_MAX : -DBL_MAX; }
  bool better(double x, double best) const { return isMin ? x < best : x > best; }

  // The span of x - y, with the midpoint of its extremes in *gain.
  static double span(const std::vector<double>& x, const std::vector<double>& y,
                     double* gain) {
    double max = x[0] - y[0];
    double min = max;
    for (size_t i = 1; i < x.size(); i++) {
      const double d = x[i] - y[i];
      if (d > max)
        max = d;
      else if (d < min)
        min = d;
    }
    if (gain != nullptr) *gain = (max + min) * 0.5;
    return max - min;
  }
  double distance(const std::vector<double>& x, const std::vector<double>& y,
                  double* gain) const {
    return useSpan ? span(x, y, gain) : plainModel::norm(x, y);
  }

  // One greedy sweep of V into out over `states` and `actions`.
  void greedy(const std::vector<int>& states, const std::vector<int>& actions,
              const std::vector<double>& V, std::vector<double>& out,
              std::vector<int>& pol, int& chosen) const {
    for (int s : states) {
      double best = extreme();
      for (int a : actions) {
        const double x = q(s, a, V);
        if (better(x, best)) {
          best = x;
          chosen = a;
        }
      }
      out[s] = best;
      pol[s] = chosen;
    }
  }

  undiscountedRun valueIteration(double eps, int maxIter) const {
    undiscountedRun r;
    const std::vector<int> states = plainModel::walk(b.states.get());
    const std::vector<int> actions = plainModel::walk(b.actions.get());
    std::vector<double> prev(n(), 0.0), next(n(), 0.0);
    r.actions.assign(n(), 0);
    int chosen = 0;
    for (;;) {
      r.k++;
      greedy(states, actions, prev, next, r.actions, chosen);
      r.dist = distance(next, prev, &r.gain);
      if (!(r.dist > eps && r.k < maxIter)) break;
      prev = next;
    }
    r.values = next;
    return r;
  }

  undiscountedRun relative(double eps, int maxIter, int ref) const {
    undiscountedRun r;
    const std::vector<int> states = plainModel::walk(b.states.get());
    const std::vector<int> actions = plainModel::walk(b.actions.get());
    std::vector<double> hOld(n(), 0.0), hNew(n(), 0.0);
    r.actions.assign(n(), 0);
    int chosen = 0;
    for (;;) {
      r.k++;
      double g = extreme();
      for (int a : actions) {
        const double x = q(ref, a, hOld);
        if (better(x, g)) {
          g = x;
          chosen = a;
        }
      }
      r.gain = g;
      for (int s : states) {
        double best = extreme();
        for (int a : actions) {
          const double x = q(s, a, hOld) - g;
          if (better(x, best)) {
            best = x;
            chosen = a;
          }
        }
        hNew[s] = best;
      }
      r.dist = span(hNew, hOld, nullptr);
      if (!(r.dist > eps && r.k < maxIter)) break;
      hOld = hNew;
    }
    r.values.assign(n(), 0.0);
    for (int s : states) {
      double best = extreme();
      for (int a : actions) {
        const double x = q(s, a, hNew);
        if (better(x, best)) {
          best = x;
          chosen = a;
        }
      }
      r.actions[s] = chosen;
      r.values[s] = q(s, chosen, hNew);
    }
    return r;
  }

  // Modified policy iteration; byIndex visits states and actions by index
  // from 0 and shrinks delta (the by-index form of the average criterion).
  undiscountedRun policyIteration(double eps, int maxIter, double delta,
                                  int maxInIter, bool byIndex) const {
    undiscountedRun r;
    std::vector<int> states = plainModel::walk(b.states.get());
    std::vector<int> actions = plainModel::walk(b.actions.get());
    if (byIndex) {
      for (size_t i = 0; i < states.size(); i++) states[i] = static_cast<int>(i);
      for (size_t j = 0; j < actions.size(); j++) actions[j] = static_cast<int>(j);
    }
    std::vector<double> W(n(), 0.0), U(n(), 0.0);
    std::vector<int> pol(n(), 0);
    int chosen = 0;
    for (;;) {
      r.k++;
      greedy(states, actions, W, U, pol, chosen);
      const double d = distance(U, W, &r.gain);
      if (d < eps) {
        r.values = U;
        r.actions = pol;
        r.dist = d;
        return r;
      }
      if (byIndex && d < delta) delta = delta / 3.15;
      std::vector<double> X = U, Y(n(), 0.0);
      int j = 0;
      do {
        j++;
        for (int s : states) Y[s] = q(s, pol[s], X);
        r.dist = distance(Y, X, nullptr);
        X = Y;
      } while (r.dist > delta && j < maxInIter);
      if (r.k >= maxIter) {
        r.values = W;
        r.actions = pol;
        return r;
      }
      W = X;
    }
  }

  // Power method for a policy from its values; the span stops it.
  undiscountedRun powerMethod(const std::vector<int>& pol,
                              const std::vector<double>& vals, double eps,
                              int maxIter) const {
    undiscountedRun r;
    const std::vector<int> states = plainModel::walk(b.states.get());
    std::vector<double> W(n(), 0.0), U(n(), 0.0);
    for (int s : states) W[s] = vals[s];
    for (;;) {
      r.k++;
      for (int s : states) U[s] = q(s, pol[s], W);
      r.dist = span(U, W, &r.gain);
      if (!(r.dist > eps && r.k < maxIter)) break;
      W = U;
    }
    r.values = U;
    return r;
  }
};

// A random model for the cross-checks (randomModel of discountedModels.h),
// on a 3 x 2 box or on an interval whose indices run against its walk.
struct undiscountedCase {
  const char* name;
  bool reversedStates;
  const char* rule;
  int maxIter;
  int maxInIter;
  unsigned seed;
};

// Printed by name: the default byte dump would read the struct's padding.
inline void PrintTo(const undiscountedCase& c, std::ostream* os) { *os << c.name; }

inline modelBundle randomBundle(const undiscountedCase& c) {
  return randomModel(c.reversedStates ? new reversedInterval(0, 5) : smallBox(), c.rule, 0.5, c.seed);
}

// Test names of the cross-check cases.
inline std::string caseName(const testing::TestParamInfo<undiscountedCase>& info) { return info.param.name; }

// A policy over n states that uses every one of three actions, with
// values that satisfy nothing in particular.
inline std::unique_ptr<feedbackSolutionMDP> mixedPolicy(int n, std::vector<int>& pol,
                                                        std::vector<double>& vals) {
  pol.assign(n, 0);
  vals.assign(n, 0.0);
  for (int s = 0; s < n; s++) {
    pol[s] = (s * 7 + 1) % 3;
    vals[s] = 0.25 * s - 1.0;
  }
  return makeSolution(pol, vals);
}

// Models of class M on b in the three constructor forms: with the reward
// matrix, with per-action reward matrices paid on arrival (c_a(s, j) =
// r(s, a) for every j, so the computed reward is r again wherever a row
// sums to one), and without transition matrices (`later`, filled by
// addAll). The computed reward matrix is released here.
template <class M>
struct constructorForms {
  std::unique_ptr<M> direct;
  std::unique_ptr<M> computed;
  std::unique_ptr<M> later;
  std::vector<std::unique_ptr<sparseMatrix>> perAction;
  std::unique_ptr<sparseMatrix> computedReward;

  constructorForms(const modelBundle& b, const std::string& rule) {
    const int n = static_cast<int>(b.states->cardinal());
    std::vector<sparseMatrix*> rewards;
    for (size_t a = 0; a < b.trans.size(); a++) {
      perAction.emplace_back(new sparseMatrix(n));
      for (int s = 0; s < n; s++)
        for (int j = 0; j < n; j++) perAction[a]->setEntry(s, j, b.reward->getEntry(s, static_cast<int>(a)));
      rewards.push_back(perAction[a].get());
    }
    direct = modelOn<M>(b, rule);
    computed.reset(new M(rule, b.states.get(), b.actions.get(), b.transPointers(), rewards));
    computedReward.reset(computed->getReward());
    later.reset(new M(rule, b.states.get(), b.actions.get(), b.reward.get()));
  }
  void addAll(const modelBundle& b) {
    for (size_t a = 0; a < b.trans.size(); a++) later->addMatrix(static_cast<int>(a), b.trans[a].get());
  }
};

// The dump of the model base on b, which every criterion's dump includes.
inline std::string baseDump(const modelBundle& b, const std::string& rule) {
  testModel base("discrete", rule, b.states.get(), b.actions.get(), b.transPointers(), b.reward.get());
  return captureStdout([&] { base.writeMDP(); });
}

// A solver's result equals the plain run: values, actions and gain (0 for
// the total criterion), bit for bit.
inline void expectPlainRun(feedbackSolutionMDP* sol, const undiscountedRun& ref, int n) {
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol, n), ref.values);
  EXPECT_EQ(actionsOf(sol, n), ref.actions);
  EXPECT_EQ(sol->getAvgCost(), ref.gain);
}

// Every cell of chain equals that of the chain the dense scan of the
// model's matrices gives for pol.
inline void expectPlainChain(sparseMatrix* chain, modelBundle& b, const std::vector<int>& pol) {
  ASSERT_NE(chain, nullptr);
  std::unique_ptr<sparseMatrix> ref = plainModel{b, true, 0.5}.chain(pol);
  const int n = static_cast<int>(pol.size());
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) EXPECT_EQ(chain->getEntry(i, j), ref->getEntry(i, j)) << i << ", " << j;
}

// Value iteration of the model (built on plain's bundle) against the plain
// transcription: the same result bit for bit and the same completion line.
template <class M>
void expectPlainValueIteration(M& model, const plainUndiscounted& plain, int maxIter) {
  std::unique_ptr<feedbackSolutionMDP> sol;
  std::string out = captureStdout([&] { sol.reset(model.valueIteration(1e-10, maxIter)); });
  const undiscountedRun ref = plain.valueIteration(1e-10, maxIter);
  expectPlainRun(sol.get(), ref, plain.n());
  EXPECT_EQ(out, doneLine("# Value Iteration", ref.k, ref.dist));
}

// The power method and the chain of a policy that uses every action, from
// noisy values, against the plain transcription; the policy then holds the
// power method's gain (average criterion) or is left alone (total reward).
template <class M>
void expectPlainPolicyCostAndChain(M& model, modelBundle& b, const plainUndiscounted& plain) {
  const int n = plain.n();
  std::vector<int> pol;
  std::vector<double> vals;
  auto policy = mixedPolicy(n, pol, vals);
  costArray cost;
  captureStdout([&] { cost.reset(model.policyCost(policy.get(), 1e-9, 100000)); });
  const undiscountedRun refCost = plain.powerMethod(pol, vals, 1e-9, 100000);
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(arrayOf(cost.get(), n), refCost.values);
  EXPECT_EQ(policy->getAvgCost(), plain.useSpan ? refCost.gain : 0.0);

  std::unique_ptr<sparseMatrix> chain(model.getChain(policy.get()));
  expectPlainChain(chain.get(), b, pol);
}

#endif
