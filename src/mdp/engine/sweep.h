#ifndef ZELVANE_MDP_ENGINE_SWEEP_H
#define ZELVANE_MDP_ENGINE_SWEEP_H

// The two sweeps every solver is made of, over a modelView built once per
// solver call (so they allocate nothing and call nothing virtual):
//  - greedySweep: for every state, the best one-step value over the actions
//    by the best-action rule, handed to a store;
//  - policySweep: for every state, the one-step value of a given action.
// Both visit the positions [lo, hi) of a visitOrder, so that a sweep can be
// split into contiguous ranges; the whole sweep is [0, nbStates). The
// one-step value q is a criterion (criterion.h) or any callable
// double(int s, int a, double* V).

#include "mdp/engine/bestAction.h"
#include "mdp/engine/modelView.h"

namespace zelvane {
namespace engine {

// Order in which a sweep visits states and actions: the sets' walks, or
// contiguous linear indices (states from 0, actions from a0).
struct visitOrder {
  const modelView& v;
  bool contiguous;
  int a0;

  explicit visitOrder(const modelView& view, bool byIndex = false,
                      int firstAction = 0)
      : v(view), contiguous(byIndex), a0(firstAction) {}
  // Linear index of the k-th state (j-th action) visited.
  int state(int k) const { return contiguous ? k : v.state(k); }
  int action(int j) const { return contiguous ? a0 + j : v.action(j); }
  // Whether states 0..n-1 and actions 0..m-1 are visited in index order,
  // so that plain counters replace the lookups.
  bool indexOrder() const {
    return contiguous ? a0 == 0 : v.statesInOrder() && v.actionsInOrder();
  }
};

// The default store of a greedy sweep: the best value and the chosen action
// of state s into out[s] and pol[s].
struct storeBest {
  double* out;
  int* pol;
  void operator()(int s, const bestActionChooser& choose) const {
    out[s] = choose.bestValue();
    pol[s] = choose.chosenAction();
  }
};

// Offers the m actions of the order to the chooser for state s, from a
// fresh start. InOrder: the actions are 0..m-1.
template <bool InOrder, class Q>
inline void offerActions(const visitOrder& o, bestActionChooser& choose,
                         int m, int s, double* in, const Q& q) {
  choose.start();
  for (int j = 0; j < m; j++) {
    const int a = InOrder ? j : o.action(j);
    choose.offer(a, q(s, a, in));
  }
}

// The best one-step value of the single state s (a linear index), its
// action left in the chooser.
template <class Q>
inline double bestValueAt(const visitOrder& o, bestActionChooser& choose,
                          int s, double* in, const Q& q) {
  offerActions<false>(o, choose, o.v.nbActions, s, in, q);
  return choose.bestValue();
}

// The greedy sweep over positions [lo, hi): for every state s, the actions
// are offered with q(s, a, in) and store(s, choose) takes the result. The
// chooser carries its chosen action from one state to the next (the
// best-action rule), so a range continues the choices of the range before
// it only when it gets the same chooser. `in` may be the array the store
// writes (Gauss-Seidel): each state then sees the values already updated.
template <class Q, class Store>
inline void greedySweep(const visitOrder& o, bestActionChooser& choose,
                        double* in, const Q& q, Store store, int lo, int hi) {
  const int m = o.v.nbActions;
  // Same operations in the same order on both paths.
  if (o.indexOrder()) {
    for (int s = lo; s < hi; s++) {
      offerActions<true>(o, choose, m, s, in, q);
      store(s, choose);
    }
    return;
  }
  for (int k = lo; k < hi; k++) {
    const int s = o.state(k);
    offerActions<false>(o, choose, m, s, in, q);
    store(s, choose);
  }
}

// The whole greedy sweep: out[s] is the best one-step value q(s, a, in) by
// the best-action rule and pol[s] the action chosen for it.
template <class Q>
inline void greedySweep(const visitOrder& o, bestActionChooser& choose,
                        double* in, double* out, int* pol, const Q& q) {
  greedySweep(o, choose, in, q, storeBest{out, pol}, 0, o.v.nbStates);
}

// The policy sweep over positions [lo, hi): store(s, q(s, act[s], in)) for
// every state s.
template <class Q, class Store>
inline void policySweep(const visitOrder& o, const int* act, double* in,
                        const Q& q, Store store, int lo, int hi) {
  for (int k = lo; k < hi; k++) {
    const int s = o.state(k);
    store(s, q(s, act[s], in));
  }
}

// The whole policy sweep: out[s] = q(s, act[s], in).
template <class Q>
inline void policySweep(const visitOrder& o, const int* act, double* in,
                        double* out, const Q& q) {
  policySweep(
      o, act, in, q, [out](int s, double x) { out[s] = x; }, 0,
      o.v.nbStates);
}

}  // namespace engine
}  // namespace zelvane

#endif
