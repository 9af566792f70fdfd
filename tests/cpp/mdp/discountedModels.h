#ifndef ZELVANE_TESTS_MDP_DISCOUNTEDMODELS_H
#define ZELVANE_TESTS_MDP_DISCOUNTEDMODELS_H

// Small discounted models shared by the discountedMDP tests.

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "mdp/discountedMDP.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneSet.h"
#include "solutions/feedbackSolutionMDP.h"

// An interval walked lo..hi whose linear indices run backwards (hi - s).
// decodeState is left as the interval's, so decoding and indexing disagree:
// that is what makes the index-translation check speak.
class reversedInterval : public zelvaneInterval {
 public:
  reversedInterval(int lo, int hi) : zelvaneInterval(lo, hi) {}
  int index(int* s) override { return upperBound - s[0]; }
};

// A model with the sets and matrices it is built on; the model owns
// none of them, this bundle releases everything.
struct modelBundle {
  std::unique_ptr<zelvaneSet> states;
  std::unique_ptr<zelvaneSet> actions;
  std::vector<std::unique_ptr<sparseMatrix>> trans;
  std::unique_ptr<sparseMatrix> reward;
  std::unique_ptr<discountedMDP> model;

  std::vector<sparseMatrix*> transPointers() const {
    std::vector<sparseMatrix*> v;
    for (const auto& m : trans) v.push_back(m.get());
    return v;
  }
  void build(const std::string& rule, double beta) {
    model.reset(new discountedMDP(rule, states.get(), actions.get(),
                                  transPointers(), reward.get(), beta));
  }
  discountedMDP* operator->() const { return model.get(); }
};

// Entries (row, column, value) of a matrix, in the order they are stored.
using entryList = std::vector<std::tuple<int, int, double>>;
inline void fill(sparseMatrix& m, const entryList& entries) {
  for (const auto& [i, j, x] : entries) m.setEntry(i, j, x);
}

// Two states, two actions: action 0 stays, action 1 switches state.
// Rewards r(0,0)=1, r(0,1)=2, r(1,0)=3, r(1,1)=0. With beta = 1/2:
//  - "min": V* = (2, 1), policy (0, 1);
//  - "max": V* = (5, 6), policy (1, 0).
// Every intermediate value of the solvers is a dyadic rational, so the
// expected numbers below are exact.
inline modelBundle twoStateModel(const std::string& rule, double beta = 0.5) {
  modelBundle b;
  b.states.reset(new zelvaneInterval(0, 1));
  b.actions.reset(new zelvaneInterval(0, 1));
  b.trans.emplace_back(new sparseMatrix(2));
  b.trans.emplace_back(new sparseMatrix(2));
  fill(*b.trans[0], {{0, 0, 1.0}, {1, 1, 1.0}});
  fill(*b.trans[1], {{0, 1, 1.0}, {1, 0, 1.0}});
  b.reward.reset(new sparseMatrix(2, 2));
  fill(*b.reward, {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 3.0}, {1, 1, 0.0}});
  b.build(rule, beta);
  return b;
}

// Random model on `states` with three actions. Rows hold duplicate columns,
// stored out of order, and sum to less than one; the reward matrix holds
// duplicates too. Matrix 2 also holds negative entries (some cells sum to
// zero or below), as a rate matrix would.
inline modelBundle randomModel(zelvaneSet* states, const std::string& rule,
                               double beta, unsigned seed) {
  modelBundle b;
  b.states.reset(states);
  b.actions.reset(new zelvaneInterval(0, 2));
  const int n = static_cast<int>(states->cardinal());
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> col(0, n - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int a = 0; a < 3; a++) {
    b.trans.emplace_back(new sparseMatrix(n));
    for (int i = 0; i < n; i++) {
      const int len = 2 + static_cast<int>(unit(gen) * 4);
      std::vector<int> cols;
      std::vector<double> vals;
      double total = 0.0;
      for (int k = 0; k < len; k++) {
        cols.push_back(k == len - 1 ? cols[0] : col(gen));  // a duplicate
        vals.push_back(unit(gen));
        total += vals.back();
      }
      // Absolute row sums stay below one, so every solver converges.
      const double mass = a == 2 ? 0.55 : 0.95;
      for (int k = 0; k < len; k++)
        b.trans[a]->setEntry(i, cols[k], mass * vals[k] / total);
      if (a == 2) {
        b.trans[a]->setEntry(i, i, -0.25);
        b.trans[a]->setEntry(i, (i + 1) % n, -0.15);
      }
    }
  }
  b.reward.reset(new sparseMatrix(n, 3));
  std::uniform_real_distribution<double> rew(-2.0, 5.0);
  for (int i = 0; i < n; i++)
    for (int a = 0; a < 3; a++) {
      b.reward->setEntry(i, a, rew(gen));
      if ((i + a) % 2 == 0) b.reward->setEntry(i, a, rew(gen));
    }
  b.build(rule, beta);
  return b;
}

// A 3 x 2 box of states.
inline zelvaneSet* smallBox() {
  int sizes[2] = {3, 2};
  return new zelvaneBox(2, sizes);
}

// A feedback solution of n states with the given actions and values.
inline std::unique_ptr<feedbackSolutionMDP> makeSolution(
    const std::vector<int>& actions, const std::vector<double>& values) {
  std::unique_ptr<feedbackSolutionMDP> sol(new feedbackSolutionMDP());
  const int n = static_cast<int>(actions.size());
  sol->initVectors(n);
  for (int i = 0; i < n; i++) {
    sol->setActionIndex(i, actions[i]);
    sol->getValue()[i] = values[i];
  }
  return sol;
}

// Straight transcription of the discounted algorithms, for cross-checks:
// walks with firstState/nextState/index, one-step values with
// evaluateValueState and getEntry, plain vectors copied instead of swapped.
struct plainRun {
  std::vector<double> values;
  std::vector<int> actions;
  int k = 0;
  double dist = 0.0;
};

struct plainModel {
  modelBundle& b;
  bool isMin;
  double beta;

  int n() const { return static_cast<int>(b.states->cardinal()); }
  int m() const { return static_cast<int>(b.actions->cardinal()); }
  double q(int s, int a, double* V) const {
    return b.trans.at(a)->evaluateValueState(V, s) * beta + b.reward->getEntry(s, a);
  }
  double extreme() const { return isMin ? DBL_MAX : -DBL_MAX; }
  bool better(double x, double best) const { return isMin ? x < best : x > best; }

  plainRun jacobi(double eps, int maxIter) const {
    plainRun r;
    std::vector<double> next(n()), prev(n(), 0.0);
    r.actions.assign(n(), 0);
    std::vector<int> sbuf(b.states->totNbDims() + 1), abuf(b.actions->totNbDims() + 1);
    const double theta = ((1.0 - beta) * eps) / (beta + beta);
    int chosen = 0;
    for (;;) {
      r.k++;
      b.states->firstState(sbuf.data());
      for (int i = 0; i < n(); i++) {
        const int s = b.states->index(sbuf.data());
        double best = extreme();
        b.actions->firstState(abuf.data());
        for (int j = 0; j < m(); j++) {
          const int a = b.actions->index(abuf.data());
          const double x = q(s, a, prev.data());
          if (better(x, best)) {
            best = x;
            chosen = a;
          }
          b.actions->nextState(abuf.data());
        }
        next[s] = best;
        r.actions[s] = chosen;
        b.states->nextState(sbuf.data());
      }
      r.dist = 0.0;
      for (int s = 0; s < n(); s++)
        if (std::fabs(next[s] - prev[s]) > r.dist) r.dist = std::fabs(next[s] - prev[s]);
      if (!(r.dist > theta && r.k < maxIter)) break;
      prev = next;
    }
    r.values = next;
    return r;
  }

  plainRun gaussSeidel(double eps, int maxIter) const {
    plainRun r;
    r.values.assign(n(), 0.0);
    r.actions.assign(n(), 0);
    const double theta = ((1.0 - beta) * eps) / (beta + beta);
    int chosen = 0;
    do {
      r.k++;
      r.dist = 0.0;
      for (int s = 0; s < n(); s++) {
        double best = extreme();
        for (int a = 0; a < m(); a++) {
          const double x = q(s, a, r.values.data());
          if (better(x, best)) {
            best = x;
            chosen = a;
          }
        }
        const double old = r.values[s];
        r.values[s] = best;
        r.actions[s] = chosen;
        if (std::fabs(best - old) > r.dist) r.dist = std::fabs(best - old);
      }
    } while (r.dist > theta && r.k < maxIter);
    return r;
  }

  // Norm of two vectors, as the solvers measure them.
  static double norm(const std::vector<double>& x, const std::vector<double>& y) {
    double d = 0.0;
    for (size_t i = 0; i < x.size(); i++)
      if (std::fabs(x[i] - y[i]) > d) d = std::fabs(x[i] - y[i]);
    return d;
  }
  // Linear indices of the state (or action) walk.
  static std::vector<int> walk(zelvaneSet* set) {
    std::vector<int> order;
    std::vector<int> buf(set->totNbDims() + 1, 0);
    set->firstState(buf.data());
    for (long k = 0; k < set->cardinal(); k++) {
      order.push_back(set->index(buf.data()));
      set->nextState(buf.data());
    }
    return order;
  }

  // Modified policy iteration from the standard vector, or from `start`.
  plainRun modifiedPolicyIteration(double eps, int maxIter, double delta,
                                   int maxInIter,
                                   const std::vector<double>* start) const {
    plainRun r;
    const std::vector<int> states = walk(b.states.get());
    const std::vector<int> actions = walk(b.actions.get());
    std::vector<double> U(n(), 0.0), V(n(), 0.0), W(n(), 0.0);
    std::vector<int> pol(n(), 0);
    if (start != nullptr) {
      for (int s : states) V[s] = (*start)[s];
    } else {
      double e = isMin ? -DBL_MAX : DBL_MAX;
      for (int s : states)
        for (int a : actions) {
          const double x = b.reward->getEntry(s, a);
          if (isMin ? x > e : x < e) e = x;
        }
      for (int s = 0; s < n(); s++) V[s] = e / (1.0 - beta);
    }
    const double theta = ((1.0 - beta) * eps) / (beta + beta);
    int chosen = 0;
    for (;;) {
      r.k++;
      for (int s : states) {
        double best = extreme();
        for (int a : actions) {
          const double x = q(s, a, V.data());
          if (better(x, best)) {
            best = x;
            chosen = a;
          }
        }
        U[s] = best;
        pol[s] = chosen;
      }
      const double d = norm(U, V);
      if (d < theta) {
        r.values = U;
        r.actions = pol;
        r.dist = d;
        return r;
      }
      int c = 0;
      do {
        c += 2;
        for (int s : states) W[s] = q(s, pol[s], U.data());
        for (int s : states) U[s] = q(s, pol[s], W.data());
        r.dist = norm(W, U);
      } while (r.dist > delta && c < maxInIter);
      if (r.k >= maxIter) {
        r.values = V;  // the last improvement's input
        r.actions = pol;
        return r;
      }
      V = U;
    }
  }

  // Evaluation of a policy: from its values in walk order, or (byIndex)
  // from zeros in index order, with that variant's threshold.
  plainRun policyCost(const std::vector<int>& pol, const std::vector<double>& vals,
                      double eps, int maxIter, bool byIndex) const {
    plainRun r;
    std::vector<int> states = walk(b.states.get());
    if (byIndex)
      for (int i = 0; i < n(); i++) states[i] = i;
    const double theta = byIndex ? eps * ((1.0 - beta) / (beta + beta))
                                 : ((1.0 - beta) * eps) / (beta + beta);
    std::vector<double> W(n(), 0.0);
    r.values.assign(n(), 0.0);
    if (!byIndex)
      for (int s : states) W[s] = vals[s];
    for (int s : states) r.values[s] = q(s, pol[s], W.data());
    r.k = 1;
    do {
      r.k++;
      r.dist = 0.0;
      for (int s : states) {
        const double old = r.values[s];
        r.values[s] = q(s, pol[s], r.values.data());
        if (std::fabs(r.values[s] - old) > r.dist) r.dist = std::fabs(r.values[s] - old);
      }
    } while (r.dist > theta && r.k < maxIter);
    return r;
  }

  // The induced chain by the dense scan: every cell read with getEntry.
  std::unique_ptr<sparseMatrix> chain(const std::vector<int>& pol) const {
    std::unique_ptr<sparseMatrix> c(new sparseMatrix(n()));
    for (int i = 0; i < n(); i++)
      for (int j = 0; j < n(); j++) {
        const double p = b.trans.at(pol[i])->getEntry(i, j);
        if (p > 0.0) c->addToEntry(i, j, p);
      }
    return c;
  }
};

#endif
