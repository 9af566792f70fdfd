#ifndef ZELVANE_MDP_ENGINE_CRITERION_H
#define ZELVANE_MDP_ENGINE_CRITERION_H

// A criterion, as the solver loops see it: a small value type that gives
//  - the one-step value q(s, a, V) of action a in state s against the
//    values V of the next step (operator()),
//  - `distance`: how two successive value vectors are compared,
//  - `evaluationSweeps`: how many policy sweeps one evaluation pass of
//    modified policy iteration makes before it measures its distance.
// The sweeps and loops of the engine are templates over it, so the one-step
// value is inlined into the hot loops. A new criterion is one more type
// here; every solver loop then works with it.
//
// Each one-step value performs its floating-point operations in the order
// written, which fixes the results bit for bit. `at<Ahead, K>` is the form
// the sweeps call while the view is current (see modelView::current),
// operator() the form that reads the matrices themselves; both compute the
// same value.

#include <type_traits>
#include <utility>

#include "mdp/engine/distance.h"
#include "mdp/engine/modelView.h"

namespace zelvane {
namespace engine {

// What a one-step value reads of the view, copied out of it so that a
// sweep holds it in registers rather than reloading it through the view
// for every (state, action) pair.
struct stepData {
  const modelView& v;
  const actionRows* P;
  stateMajorRows SM;
  const double* R;
  int m;

  explicit stepData(const modelView& view)
      : v(view), P(view.rowTables()), SM(view.stateMajorTable()), R(view.rewardTable()),
        m(view.nbActions) {}

  double reward(int s, int a) const {
    return R[static_cast<size_t>(s) * m + a];
  }
  // Row s of P_a times V, summed from 0.0 in stored order, as
  // sparseMatrix::evaluateValueState does. Ahead: the value cell of the
  // entry kReadAhead slots on is requested now (the packed arena has that
  // many slots after its last entry); it changes no value.
  template <bool Ahead, rowsKind K>
  double row(int s, int a, const double* V) const {
    if (K == rowsKind::stateMajor) {
      // One table for all actions: row s * m + a. The read-ahead stops at
      // aheadEnd, so that it never reads past the arrays' end (a state-major
      // model's arrays may be a caller's, with nothing readable beyond);
      // the rest of the row is summed on in the same order.
      const int64_t i = static_cast<int64_t>(s) * m + a;
      const int* c = SM.cols;
      const double* x = SM.vals;
      double sum = 0.0;
      int64_t k = SM.off[i];
      const int64_t end = SM.off[i + 1];
      if (Ahead) {
        const int64_t stop = end < SM.aheadEnd ? end : SM.aheadEnd;
        for (; k < stop; k++) {
          prefetchValue(V + c[k + sparseMatrix::kReadAhead]);
          sum += V[c[k]] * x[k];
        }
      }
      for (; k < end; k++) sum += V[c[k]] * x[k];
      return sum;
    }
    const actionRows& r = P[a];
    long long k, end;
    if (K == rowsKind::narrow) {
      k = r.off32[s];
      end = r.off32[s + 1];
    } else if (K == rowsKind::uniform) {
      k = static_cast<long long>(s) * r.width;
      end = k + r.width;
    } else if (r.off32 != nullptr) {
      k = r.off32[s];
      end = r.off32[s + 1];
    } else if (r.off != nullptr) {
      k = r.off[s];
      end = r.off[s + 1];
    } else {
      k = static_cast<long long>(s) * r.width;
      end = k + r.width;
    }
    const int* c = r.cols;
    const double* x = r.vals;
    double sum = 0.0;
    for (; k < end; k++) {
      if (Ahead) prefetchValue(V + c[k + sparseMatrix::kReadAhead]);
      sum += V[c[k]] * x[k];
    }
    return sum;
  }
  // The same through the matrices themselves, for the sweeps that run
  // after a matrix was changed under the view.
  double liveRow(int s, int a, double* V) const {
    sparseMatrix* M = v.matrix(a);  // none for a state-major model
    if (M == nullptr) return row<false, rowsKind::stateMajor>(s, a, V);
    return M->evaluateValueState(V, s);
  }
  double liveReward(int s, int a) const { return v.rewardOf(s, a); }

  static void prefetchValue(const double* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
  }
};

// Infinite-horizon discounted: (row s of P_a) . V * beta + r(s, a).
// Evaluation passes of two sweeps, compared by their largest difference.
struct discounted {
  stepData d;
  double beta;
  distanceKind distance = distanceKind::largest;
  int evaluationSweeps = 2;

  discounted(const modelView& view, double discount) : d(view), beta(discount) {}
  template <bool Ahead, rowsKind K = rowsKind::mixed>
  double at(int s, int a, double* V) const {
    return d.template row<Ahead, K>(s, a, V) * beta + d.reward(s, a);
  }
  double operator()(int s, int a, double* V) const {
    return d.liveRow(s, a, V) * beta + d.liveReward(s, a);
  }
};

// Undiscounted (average and total reward): (row s of P_a) . V + r(s, a).
// The average criterion compares by span, the total reward by the largest
// difference; one sweep per evaluation pass.
struct undiscounted {
  stepData d;
  distanceKind distance;
  int evaluationSweeps = 1;

  undiscounted(const modelView& view, distanceKind kind) : d(view), distance(kind) {}
  template <bool Ahead, rowsKind K = rowsKind::mixed>
  double at(int s, int a, double* V) const {
    return d.template row<Ahead, K>(s, a, V) + d.reward(s, a);
  }
  double operator()(int s, int a, double* V) const {
    return d.liveRow(s, a, V) + d.liveReward(s, a);
  }
};

// A step of a finite horizon that has a successor: the reward first, then
// the (discounted) expected value of the next step,
// r(s, a) + beta * (row s of P_a) . V, or r(s, a) + (row s of P_a) . V.
// The choice is made at compile time, outside the sweeps.
template <bool Discounted>
struct finiteStep {
  stepData d;
  double beta;  // read only when Discounted

  finiteStep(const modelView& view, double discount) : d(view), beta(discount) {}
  template <bool Ahead, rowsKind K = rowsKind::mixed>
  double at(int s, int a, double* V) const {
    return value(d.reward(s, a), d.template row<Ahead, K>(s, a, V));
  }
  double operator()(int s, int a, double* V) const {
    return value(d.liveReward(s, a), d.liveRow(s, a, V));
  }
  double value(double r, double future) const {
    if (Discounted) return r + beta * future;
    return r + future;
  }
};

// A one-step value less g, read at each call (relative value iteration
// moves it between sweeps).
template <class Q>
struct shiftedStep {
  Q q;
  const double& g;

  template <bool Ahead, rowsKind K = rowsKind::mixed>
  double at(int s, int a, double* V) const {
    return q.template at<Ahead, K>(s, a, V) - g;
  }
  double operator()(int s, int a, double* V) const { return q(s, a, V) - g; }
};

// Whether Q has the flat form at<Ahead, K> that the sweeps call while the
// view is current; without it they read the matrices (correct, slower).
template <class Q, class = void>
struct hasFlatForm : std::false_type {};
template <class Q>
struct hasFlatForm<Q, std::void_t<decltype(std::declval<const Q&>().template at<false, rowsKind::narrow>(
                          0, 0, static_cast<double*>(nullptr)))>> : std::true_type {};
static_assert(hasFlatForm<discounted>::value && hasFlatForm<undiscounted>::value &&
                  hasFlatForm<finiteStep<true>>::value && hasFlatForm<finiteStep<false>>::value &&
                  hasFlatForm<shiftedStep<undiscounted>>::value,
              "a criterion lost its flat form");

// The last step of a finite horizon: the one-step reward alone.
struct lastStep {
  const modelView& v;

  double operator()(int s, int a, double*) const { return v.rewardOf(s, a); }
};

}  // namespace engine
}  // namespace zelvane

#endif
