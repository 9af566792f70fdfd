#ifndef ZELVANE_MDP_SOLVERSUPPORT_H
#define ZELVANE_MDP_SOLVERSUPPORT_H

// Pieces shared by the solvers: the C arrays handed to solutions, the
// checks of solutions and action indices given by the caller, the induced
// chain and the greedy sweep (the finite-horizon models use these too), the
// Jacobi value iteration loop, and the solvers that the two undiscounted
// criteria (average and total reward) have in common.
//
// Everything here works on a modelView built once per solver call (by the
// caller, or here by the functions that run a whole solver, the induced
// chain or the power method), so the sweeps allocate nothing and call
// nothing virtual; every floating-point operation happens in the order of
// the plain walk over the model.

#include <cstdlib>
#include <memory>
#include <new>

#include "mdp/bestAction.h"
#include "mdp/modelView.h"

class genericMDP;
class zelvaneSet;
class solutionMDP;
class feedbackSolutionMDP;
class sparseMatrix;

namespace solverSupport {

struct freeDeleter {
  void operator()(void* p) const { free(p); }
};
// An array from calloc, released with free unless handed to a solution or
// a caller (release()).
template <class T>
using cArray = std::unique_ptr<T[], freeDeleter>;

// A zero-filled array of n elements from calloc (results are handed out and
// released with free). Never null, even for n <= 0; throws std::bad_alloc
// when memory is exhausted.
template <class T>
cArray<T> zeroed(long n) {
  void* p = calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return cArray<T>(static_cast<T*>(p));
}

// Linear index of the first state of `set`, on a fresh zero-filled buffer.
int firstIndex(zelvaneSet* set);

// Writes the line "Wrong type of policy" on std::cout.
void reportWrongPolicyType();

// The policy as a Solution (feedbackSolutionMDP unless named), or null
// after reportWrongPolicyType() (null included).
template <class Solution = feedbackSolutionMDP>
Solution* asPolicy(solutionMDP* policy) {
  Solution* p = dynamic_cast<Solution*>(policy);
  if (p == nullptr) reportWrongPolicyType();
  return p;
}

// Whether `f` covers the n states of the model with the arrays `who` reads;
// false, with the reason on stderr, when its size is smaller than n or a
// needed array is missing.
bool coversModel(feedbackSolutionMDP* f, int n, const char* who,
                 bool needActions, bool needValues);

// Whether the sweeps may use the transition matrix of action a. The slot is
// read with checked access first, so an index outside the slots throws
// std::out_of_range as the plain walk would; a slot the view did not check
// (empty, or never met by the action walk) is reported on stderr: false.
bool usableAction(genericMDP& model, const modelView& v, int a,
                  const char* who);

// Whether sweeps by contiguous index (rows s0 .., actions a0 .. a0+m-1) can
// run: every such action must be usable (see usableAction; out_of_range
// propagates), and s0 must be 0, since the rows address value vectors of n
// entries. False with a message on stderr otherwise.
bool indexedSweepsUsable(genericMDP& model, const modelView& v, int s0,
                         int a0, const char* who);

// A new solution of n states, arrays to be installed by the solver.
std::unique_ptr<feedbackSolutionMDP> emptySolution(int n);

// Installs the policy and values arrays in sol (which then owns them) and
// hands sol to the caller.
feedbackSolutionMDP* handOver(std::unique_ptr<feedbackSolutionMDP> sol,
                              cArray<int>& policy, cArray<double>& values);

// The n x n chain of the actions act[0 .. n-1] (n states of the view): row
// i holds the strictly positive cells of row i of the matrix of act[i], by
// increasing column. The action of each row is checked with usableAction
// before the row is read: null with its message, or out_of_range.
sparseMatrix* chainOf(genericMDP& model, const modelView& v, const int* act,
                      const char* who);

// The chain that a stationary `policy` induces on the model (chainOf its
// actions). Null when the view refuses the model (message on stderr);
// "Wrong type of policy" on std::cout and null unless policy is a
// feedbackSolutionMDP; null with an error on stderr when it covers fewer
// states or lacks its actions; out_of_range for an action outside the
// slots.
sparseMatrix* inducedChain(genericMDP& model, solutionMDP* policy,
                           const char* who);

// Order in which a sweep visits states and actions: the sets' walks, or
// contiguous linear indices (states from 0, actions from a0).
struct visitOrder {
  const modelView& v;
  bool contiguous;
  int a0;

  explicit visitOrder(const modelView& view, bool byIndex = false,
                      int firstAction = 0)
      : v(view), contiguous(byIndex), a0(firstAction) {}
  int state(int k) const { return contiguous ? k : v.state(k); }
  int action(int j) const { return contiguous ? a0 + j : v.action(j); }
};

// usableAction for the action act[s] of every state s, in the order in
// which a sweep in order o meets them.
bool usablePolicy(genericMDP& model, const visitOrder& o, const int* act,
                  const char* who);

// Greedy sweep over the states at positions [lo, hi) of the order's
// sequence: out[s] is the best one-step value q(s, a, in) by the
// best-action rule and pol[s] the action chosen for it. q is the
// criterion's one-step value. Ranges that together cover [0, n) in turn,
// with one chooser, do exactly what one whole sweep does.
template <class Q>
inline void greedySweepRange(const visitOrder& o, bestActionChooser& choose,
                             double* in, double* out, int* pol, Q q, int lo,
                             int hi) {
  const int m = o.v.nbActions;
  // Sets that walk in index order (intervals, boxes, their products) visit
  // states 0..n-1 and actions 0..m-1: plain counters, no lookups per pair.
  // Same operations in the same order as the general loop below.
  const bool identity = o.contiguous ? o.a0 == 0
                                     : o.v.statesInOrder() && o.v.actionsInOrder();
  if (identity) {
    for (int s = lo; s < hi; s++) {
      choose.start();
      for (int a = 0; a < m; a++) choose.offer(a, q(s, a, in));
      out[s] = choose.bestValue();
      pol[s] = choose.chosenAction();
    }
    return;
  }
  for (int ks = lo; ks < hi; ks++) {
    const int s = o.state(ks);
    choose.start();
    for (int ja = 0; ja < m; ja++) {
      const int a = o.action(ja);
      choose.offer(a, q(s, a, in));
    }
    out[s] = choose.bestValue();
    pol[s] = choose.chosenAction();
  }
}

// One greedy sweep over all states (greedySweepRange over [0, n)).
template <class Q>
inline void greedySweep(const visitOrder& o, bestActionChooser& choose,
                        double* in, double* out, int* pol, Q q) {
  greedySweepRange(o, choose, in, out, pol, q, 0, o.v.nbStates);
}

// ------------------------------------------------ value iteration

// How successive value vectors are compared: the largest absolute
// difference (Norm), or the span of the differences, whose extremes also
// give the gain estimate (max + min) * 0.5.
enum class distanceKind { largest, span };

// Where a loop ended: the sweep (or outer iteration) count, the distance it
// reports, and the gain estimate of the sweep that decided (0.0 for the
// largest difference).
struct iterationEnd {
  int k = 0;
  double dist = 0.0;
  double gain = 0.0;
};

// Distance of newer from older over n entries. For a span it also stores
// the gain estimate in *gain when gain is non-null. An empty vector (n = 0)
// is at distance 0 with gain 0: the span of nothing is taken as 0 rather
// than read from a first entry that does not exist.
double distanceOf(distanceKind kind, double* newer, double* older, int n,
                  double* gain);

// Jacobi value iteration from the values in prev: sweep k writes the greedy
// values against prev (greedySweep with the one-step value q) into next and
// the choices into pol, then the two arrays trade places while the distance
// is above threshold and k < maxIter. On return next holds the last sweep's
// values.
template <class Q>
iterationEnd jacobiValueIteration(const visitOrder& o,
                                  bestActionChooser& choose, double threshold,
                                  int maxIter, distanceKind kind,
                                  cArray<double>& prev, cArray<double>& next,
                                  int* pol, Q q) {
  const int n = o.v.nbStates;
  iterationEnd end;
  for (;;) {
    end.k++;
    greedySweep(o, choose, prev.get(), next.get(), pol, q);
    end.dist = distanceOf(kind, next.get(), prev.get(), n, &end.gain);
    if (!(end.dist > threshold && end.k < maxIter)) break;
    next.swap(prev);
  }
  return end;
}

// ------------------------------------------------ undiscounted criteria

// Undiscounted one-step value: row s of P_a times V, plus r(s, a).
inline double undiscountedQ(const modelView& v, int s, int a, double* V) {
  return v.matrix(a)->evaluateValueState(V, s) + v.rewardOf(s, a);
}

// Value iteration from zeros (jacobiValueIteration with undiscountedQ,
// stopped by epsilon) over the model seen by a view built for `who`: a new
// solution of the model's states with the last sweep's values and choices,
// `end` saying where the run stopped. Null when the view refuses the model
// (message on stderr).
feedbackSolutionMDP* undiscountedValueIteration(genericMDP& model,
                                                double epsilon, int maxIter,
                                                distanceKind kind,
                                                const char* who,
                                                iterationEnd& end);

// Settings of an undiscounted modified policy iteration.
struct policyIterationSettings {
  double epsilon;    // the outer loop converges when d < epsilon
  int maxIter;       // outer iterations
  double delta;      // inner (evaluation) tolerance
  int maxInIter;     // evaluation sweeps per outer iteration
  distanceKind kind;
  bool shrinkDelta;  // delta /= 3.15 when d < delta without convergence
};

// Modified policy iteration from zeros over the model seen by a view built
// for `who`: each outer iteration improves the values W into U, then
// evaluation sweeps of the chosen policy alternate between U and X. byIndex
// visits states and actions by contiguous index from the first ones'
// indices (refused, null, unless indexedSweepsUsable). Returns a new
// solution of the model's states holding the last improvement's choices
// and the values to return: the improvement's result on convergence, its
// input when maxIter ends the run; `end` says which distance was reached.
// Null when the view refuses the model, or (after a message from
// usablePolicy) when the policy names a slot the view did not check.
feedbackSolutionMDP* undiscountedPolicyIteration(
    genericMDP& model, const policyIterationSettings& p, bool byIndex,
    const char* who, iterationEnd& end);

// Power method for a stationary policy, from its own values, over the model
// seen by a view built for `who`: sweep k writes U(s) = Q(s, pi(s); W) by
// the state walk, measures the span of U - W, and the arrays trade places
// while it is above epsilon and k < maxIter. Returns a new array of the
// last sweep's values (release with free) and says in `end` where it
// stopped, the gain being the midpoint of that sweep's extreme changes.
// Null when the view refuses the model, or, with the messages of asPolicy,
// coversModel or usableAction, when policy is not a feedbackSolutionMDP
// covering the model with usable actions.
double* undiscountedPolicyCost(genericMDP& model, solutionMDP* policy,
                               double epsilon, int maxIter, const char* who,
                               iterationEnd& end);

}  // namespace solverSupport

#endif
