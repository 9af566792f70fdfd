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

#include <memory>
#include <type_traits>

#include "mdp/engine/bestAction.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/solveContext.h"
#include "util/workerPool.h"

namespace zelvane {
namespace engine {

// Order in which a sweep visits states and actions: the sets' walks, or
// contiguous linear indices (states from 0, actions from a0); and the
// threads a whole Jacobi sweep in this order runs on: the pool of the
// solve's context (solveContext::sweepPool), null for the calling thread.
struct visitOrder {
  const modelView& v;
  bool contiguous;
  int a0;
  workerPool* pool = nullptr;

  explicit visitOrder(const modelView& view, bool byIndex = false,
                      int firstAction = 0)
      : v(view), contiguous(byIndex), a0(firstAction) {}
  // The same, the whole Jacobi sweeps on the solve's threads.
  visitOrder(const modelView& view, const solveContext& run, bool byIndex = false,
             int firstAction = 0)
      : v(view), contiguous(byIndex), a0(firstAction), pool(run.sweepPool(view.nbStates)) {}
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
// of state s into out[s] and pol[s]. P, the policy's element type, is int,
// or a narrower one where every action the sweep can choose fits in it
// (see sweptPolicy in iteration.h).
template <class P>
struct storeBest {
  double* out;
  P* pol;
  void operator()(int s, const bestActionChooser& choose) const {
    out[s] = choose.bestValue();
    pol[s] = static_cast<P>(choose.chosenAction());
  }
};
template <class P>
storeBest(double*, P*) -> storeBest<P>;

// How a sweep reads the one-step values: through the view's flat tables
// (Plain, or Ahead with read-ahead; each also in the form for tables that
// all have 32-bit offsets, Narrow, or all rows of one length, Uniform) or
// through the matrices themselves (Live: a matrix changed since the view
// was built, or a one-step value without the flat form).
// StateMajor: the view reads a state-major table (aheadStateMajor: with
// read-ahead, up to the table's aheadEnd).
enum class reads {
  plain, ahead, live, plainNarrow, aheadNarrow, plainUniform, aheadUniform, stateMajor,
  aheadStateMajor
};

constexpr bool readsAheadIn(reads r) {
  return r == reads::ahead || r == reads::aheadNarrow || r == reads::aheadUniform ||
         r == reads::aheadStateMajor;
}
constexpr rowsKind rowsIn(reads r) {
  return r == reads::plainNarrow || r == reads::aheadNarrow     ? rowsKind::narrow
         : r == reads::plainUniform || r == reads::aheadUniform ? rowsKind::uniform
         : r == reads::stateMajor || r == reads::aheadStateMajor ? rowsKind::stateMajor
                                                                : rowsKind::mixed;
}

// The one-step value q(s, a, V) read the way R says: the criterion's
// at<Ahead, K> when it has one, its operator() otherwise.
template <reads R, class Q>
inline auto stepValue(const Q& q, int s, int a, double* V, int)
    -> decltype(q.template at<readsAheadIn(R), rowsIn(R)>(s, a, V)) {
  if (R == reads::live) return q(s, a, V);
  return q.template at<readsAheadIn(R), rowsIn(R)>(s, a, V);
}
template <reads R, class Q>
inline double stepValue(const Q& q, int s, int a, double* V, long) {
  return q(s, a, V);
}

// How the sweeps over the view read the one-step values now.
inline reads readsOf(const modelView& v) {
  if (!v.current()) return reads::live;
  const bool ahead = v.readsAhead();
  if (v.stateMajor()) return ahead ? reads::aheadStateMajor : reads::stateMajor;
  switch (v.kindOfRows()) {
    case rowsKind::narrow:
      return ahead ? reads::aheadNarrow : reads::plainNarrow;
    case rowsKind::uniform:
      return ahead ? reads::aheadUniform : reads::plainUniform;
    default:
      return ahead ? reads::ahead : reads::plain;
  }
}

// Calls f with the way of reading of readsOf(v) as a compile-time constant
// (a std::integral_constant<reads, ...>), so that a sweep picks its
// instantiation once per call.
template <reads First, reads... Rest, class F>
inline void withReadsOf(reads r, F& f) {
  if (r == First) {
    f(std::integral_constant<reads, First>{});
  } else if constexpr (sizeof...(Rest) > 0) {
    withReadsOf<Rest...>(r, f);
  }
}
template <class F>
inline void withReads(const modelView& v, F&& f) {
  withReadsOf<reads::plain, reads::ahead, reads::plainNarrow, reads::aheadNarrow,
              reads::plainUniform, reads::aheadUniform, reads::stateMajor, reads::aheadStateMajor,
              reads::live>(readsOf(v), f);
}

// Offers the m actions of the order to the chooser for state s, from a
// fresh start. InOrder: the actions are 0..m-1. Min: the chooser's rule,
// when known at compile time.
template <bool InOrder, reads R = reads::live, class Q>
inline void offerActions(const visitOrder& o, bestActionChooser& choose,
                         int m, int s, double* in, const Q& q) {
  choose.start();
  for (int j = 0; j < m; j++) {
    const int a = InOrder ? j : o.action(j);
    choose.offer(a, stepValue<R>(q, s, a, in, 0));
  }
}
template <bool InOrder, reads R, bool Min, class Q>
inline void offerActionsAs(const visitOrder& o, bestActionChooser& choose,
                           int m, int s, double* in, const Q& q) {
  choose.startAs<Min>();
  for (int j = 0; j < m; j++) {
    const int a = InOrder ? j : o.action(j);
    choose.offerAs<Min>(a, stepValue<R>(q, s, a, in, 0));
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

// greedySweep below, for one way of reading. The criterion and the
// chooser are copied into locals so that what they hold stays in
// registers: stores into the value and policy arrays cannot then be
// taken for changes to them.
template <reads R, bool Min, class Q, class Store>
inline void greedyRange(const visitOrder& o, bestActionChooser& choose,
                        double* in, const Q& q, Store& store, int lo, int hi) {
  const int m = o.v.nbActions;
  const Q local = q;
  bestActionChooser c = choose;
  // Same operations in the same order on both paths.
  if (o.indexOrder()) {
    for (int s = lo; s < hi; s++) {
      offerActionsAs<true, R, Min>(o, c, m, s, in, local);
      store(s, static_cast<const bestActionChooser&>(c));
    }
  } else {
    for (int k = lo; k < hi; k++) {
      const int s = o.state(k);
      offerActionsAs<false, R, Min>(o, c, m, s, in, local);
      store(s, static_cast<const bestActionChooser&>(c));
    }
  }
  choose = c;
}

template <reads R, class Q, class Store>
inline void greedyRange(const visitOrder& o, bestActionChooser& choose,
                        double* in, const Q& q, Store& store, int lo, int hi) {
  if (choose.minimising())
    greedyRange<R, true>(o, choose, in, q, store, lo, hi);
  else
    greedyRange<R, false>(o, choose, in, q, store, lo, hi);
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
  withReads(o.v, [&](auto r) {
    greedyRange<decltype(r)::value>(o, choose, in, q, store, lo, hi);
  });
}

// The greedy sweep over fixed blocks of states dealt to a pool's threads
// (for greedySweep below), each state handed to store(s, choose) as the
// sequential sweep hands it. Each block runs with its own copy of the
// chooser; the states of a block before its first taken offer inherited
// the wrong action then, so pol (when the store writes one) gets for them,
// in block order afterwards, the action the sequential sweep would have
// carried to them. Values do not depend on the carried action: the result
// is the sequential one, bit for bit, and the chooser leaves carrying what
// it would have carried.
template <class Q, class Store, class P>
void blockGreedySweep(workerPool& pool, const visitOrder& o,
                      bestActionChooser& choose, double* in, const Q& q,
                      Store store, P* pol) {
  const int n = o.v.nbStates;
  const int blocks = (n + kSweepBlock - 1) / kSweepBlock;
  // Per block: the position of its first taken offer (hi when none) and
  // the action carried out of it. Kept on the stack for the usual sizes.
  struct blockEnd {
    int firstTaken;
    int carried;
  };
  constexpr int kOnStack = 4096;  // 8 M states
  blockEnd local[kOnStack];
  std::unique_ptr<blockEnd[]> heap(blocks > kOnStack ? new blockEnd[blocks] : nullptr);
  blockEnd* ends = heap ? heap.get() : local;
  auto body = [&](int b) {
    const int lo = b * kSweepBlock;
    const int hi = lo + kSweepBlock < n ? lo + kSweepBlock : n;
    bestActionChooser c = choose;
    int first = hi;
    int k = lo;  // position of the state being stored
    greedySweep(
        o, c, in, q,
        [&](int s, const bestActionChooser& ch) {
          store(s, ch);
          if (first == hi && ch.improved()) first = k;
          k++;
        },
        lo, hi);
    ends[b] = blockEnd{first, c.chosenAction()};
  };
  pool.forEach(blocks, body);
  int carried = choose.chosenAction();
  for (int b = 0; b < blocks; b++) {
    const int lo = b * kSweepBlock;
    const int hi = lo + kSweepBlock < n ? lo + kSweepBlock : n;
    const int first = ends[b].firstTaken;
    if (pol != nullptr)
      for (int k = lo; k < first; k++) pol[o.state(k)] = static_cast<P>(carried);
    if (first < hi) carried = ends[b].carried;
  }
  choose.resume(carried);
}

// The whole greedy sweep: out[s] is the best one-step value q(s, a, in) by
// the best-action rule and pol[s] the action chosen for it. With a pool in
// the order and out distinct from in, the blocks of states run on its
// threads.
template <class Q, class P>
inline void greedySweep(const visitOrder& o, bestActionChooser& choose,
                        double* in, double* out, P* pol, const Q& q) {
  workerPool* pool = in != out ? o.pool : nullptr;
  if (pool != nullptr) {
    blockGreedySweep(*pool, o, choose, in, q, storeBest{out, pol}, pol);
    return;
  }
  greedySweep(o, choose, in, q, storeBest{out, pol}, 0, o.v.nbStates);
}

// The whole greedy sweep with the caller's store, which keeps no action
// and writes nothing the sweep reads (a Jacobi sweep): on the order's
// pool's threads when there is one, the chooser carried as on one thread.
template <class Q, class Store>
inline void jacobiGreedySweep(const visitOrder& o, bestActionChooser& choose,
                              double* in, const Q& q, Store store) {
  workerPool* pool = o.pool;
  if (pool != nullptr) {
    blockGreedySweep(*pool, o, choose, in, q, store, static_cast<int*>(nullptr));
    return;
  }
  greedySweep(o, choose, in, q, store, 0, o.v.nbStates);
}

// policySweep below, for one way of reading. The policy's element type P
// is int or a narrower one (as for storeBest).
template <reads R, class Q, class Store, class P>
inline void policyRange(const visitOrder& o, const P* act, double* in,
                        const Q& q, Store& store, int lo, int hi) {
  const Q local = q;
  const bool byIndex = o.contiguous || o.v.statesInOrder();
  for (int k = lo; k < hi; k++) {
    const int s = byIndex ? k : o.state(k);
    store(s, stepValue<R>(local, s, act[s], in, 0));
  }
}

// The policy sweep over positions [lo, hi): store(s, q(s, act[s], in)) for
// every state s.
template <class Q, class Store, class P>
inline void policySweep(const visitOrder& o, const P* act, double* in,
                        const Q& q, Store store, int lo, int hi) {
  withReads(o.v, [&](auto r) {
    policyRange<decltype(r)::value>(o, act, in, q, store, lo, hi);
  });
}

// The whole policy sweep: out[s] = q(s, act[s], in). With a pool in the
// order and out distinct from in, the blocks of states run on its threads
// (each state's value is computed alone).
template <class Q, class P>
inline void policySweep(const visitOrder& o, const P* act, double* in,
                        double* out, const Q& q) {
  const int n = o.v.nbStates;
  auto store = [out](int s, double x) { out[s] = x; };
  workerPool* pool = in != out ? o.pool : nullptr;
  if (pool != nullptr) {
    auto body = [&](int b) {
      const int lo = b * kSweepBlock;
      policySweep(o, act, in, q, store, lo, lo + kSweepBlock < n ? lo + kSweepBlock : n);
    };
    pool->forEach((n + kSweepBlock - 1) / kSweepBlock, body);
    return;
  }
  policySweep(o, act, in, q, store, 0, n);
}

}  // namespace engine
}  // namespace zelvane

#endif
