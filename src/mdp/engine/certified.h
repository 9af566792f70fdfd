#ifndef ZELVANE_MDP_ENGINE_CERTIFIED_H
#define ZELVANE_MDP_ENGINE_CERTIFIED_H

// Discounted solvers that stop as soon as their answer is certain.
//
// Every method here keeps, after each improvement sweep U = T V (T the
// Bellman operator of the rule, applied by the solvers' greedy sweep), a
// lower and an upper bound on the optimal values V*, computed from the
// extremes dmin and dmax of the change d = U - V:
//
//     U + lowerTail(dmin)  <=  V*  <=  U + upperTail(dmax)      (per state)
//
// Why they hold. Let P be nonnegative with row sums in [rmin, rmax] and
// beta * rmax < 1. For a constant c >= 0 the sweep operator S (Jacobi or
// Gauss-Seidel, either rule) satisfies S(V) + lo c <= S(V + c) <= S(V) + hi c
// (and with lo and hi exchanged for c < 0), where
//   - Jacobi: lo = beta rmin and hi = beta rmax (the MacQueen setting; for
//     stochastic rows lo = hi = beta);
//   - Gauss-Seidel, states in walk order: lo = min over s of lo_s and hi =
//     max over s of hi_s, with lo_s = beta min_a (sum over earlier states j
//     of P_a(s, j) lo_j + sum over the others of P_a(s, j)) and hi_s the
//     same with max. The states updated earlier in the sweep pass on an
//     already damped shift, so the Gauss-Seidel operator is a contraction
//     with its own modulus hi <= beta, and it does NOT shift constants by
//     exactly beta: the classical bounds, which assume T(V + c) = T V +
//     beta c, are not valid for it. lo is computed from the model once per
//     solve (one pass over the stored entries).
// By induction the changes of the following sweeps stay below the
// geometric sequence of dmax (above that of dmin), whose sums are
//   upperTail(c) = c hi / (1 - hi) for c >= 0, c lo / (1 - lo) for c < 0,
//   lowerTail(c) = c lo / (1 - lo) for c >= 0, c hi / (1 - hi) for c < 0,
// and V* is the limit of the sweeps. With stochastic rows and Jacobi sweeps
// these are exactly the MacQueen/Porteus bounds.
//
// The gap of the bounds is upperTail(dmax) - lowerTail(dmin). A method stops
// at the first improvement whose gap is at most 2 epsilon and at most
// policyEpsilon, and returns
//   - values: the midpoint of the bounds, so that |V - V*| <= epsilon in
//     every state;
//   - policy: the action chosen by that improvement sweep. It is greedy for
//     V, so T_pi V = U and the same bounds hold for its own values V^pi
//     (the policy's operator satisfies the same shift inequalities); both
//     V* and V^pi lie in a box of width gap, hence |V^pi - V*| <= gap <=
//     policyEpsilon: the policy is policyEpsilon-optimal.
// Rounding: the bounds hold for the values as computed; the sweeps' own
// rounding adds an error of the order of 1e-16 |V| / (1 - beta).
//
// Methods:
//   - valueIteration: Jacobi sweeps from zero values.
//   - gaussSeidel: in-place sweeps in walk order from zero values, with the
//     Gauss-Seidel modulus above (always on one thread).
//   - modifiedPolicyIteration: each improvement is followed by innerSweeps
//     Jacobi sweeps of the chosen policy's own operator.
//   - inexactPolicyIteration: each improvement is followed by an iterative
//     evaluation of the chosen policy until the bounds on its values are
//     within `forcing` times the last improvement's gap (at most innerCap
//     sweeps). The tolerance thus follows the outer progress: loose at
//     first, tight near the end. The evaluation makes Jacobi sweeps of the
//     policy's operator while they close the bounds quickly; when they
//     close them slowly (a slowly mixing chain, a discount close to 1) it
//     solves the policy's linear system by BiCGSTAB, whose products are
//     the same policy sweeps without the rewards, and a policy sweep's
//     bounds decide when it is done.
// The safe side. Values V with T V >= V when maximising (T V <= V when
// minimising) lie below V* (above it): every later sweep of T, or of the
// operator of a policy greedy for them, moves them towards V* and never
// past it. The sweep result U moved to the bound of its changes on that
// side (the lower one when maximising) is such a vector.
//   - Modified policy iteration moves its first improvement there and ends
//     every step on the bound of its last evaluation sweep: its values go
//     one way only, whatever its gap does.
//   - Inexact policy iteration moves the evaluated values to the midpoint
//     of the bounds of the last evaluation sweep and, once its values have
//     been on the safe side, keeps state by state the better of those and
//     of the improvement that started the evaluation. The result is on
//     trial: the next improvement checks, state by state up to rounding,
//     that it is on the safe side. When it is not, and the values have
//     been there before, they retreat to the safe bound of that
//     evaluation sweep (never behind the improvement), the improvement is
//     made again and the forcing is cut tenfold: an inexact evaluation
//     costs progress, never ground. Before the values first reach the safe
//     side, candidates off it go on for at most kStallImprovements trials,
//     then retreat: a retreat moves every state by the same amount, which
//     from values far off (a maze's walls at 1e22) would wipe out the
//     precision of the states with small values.
//   - A BiCGSTAB evaluation that breaks down or stagnates (its true gap not
//     halved between two checks) hands over to plain policy sweeps from
//     its last iterate, for as many sweeps again as it made.
// In both policy methods a state changes its action only when the new one
// is strictly better for the current values (ties keep the action).
//   - automatic: the method chosen for the discount factor. Inexact policy
//     iteration gives way to modified policy iteration (started on the
//     safe side) when its Krylov evaluation fails above the rounding floor
//     or its gap reaches no new low for 5 improvements after
//     the first; any method gives way to value iteration when its gap
//     reaches no new low for as long as a stall takes (kStallImprovements,
//     and half the run) while still above the rounding floor. Each goes on
//     from the values it has (report.fellBack, report.method the last).
// The Jacobi sweeps run on the options' threads (solveOptions.h) over
// fixed blocks of states, each block with its own best-action chooser: the
// result does not depend on the number of threads. Models of fewer than
// 2^18 stored entries run on one thread, where waking others would cost
// more than it saves. The options' observer is told (improvement, gap)
// after every improvement.

#include <string>
#include <vector>

#include "mdp/engine/solveOptions.h"

class discountedMDP;
class feedbackSolutionMDP;
class modelView;

namespace zelvane {

enum class certifiedMethod {
  valueIteration,
  gaussSeidel,
  modifiedPolicyIteration,
  inexactPolicyIteration,
  automatic  // chosen by chooseCertifiedMethod
};

// The method `automatic` runs for a discount factor beta. On the bench
// models inexact policy iteration needs the least time once beta makes the
// values drift for long; with beta <= 0.9 value iteration gets its bounds
// tight in a handful of sweeps and wastes no evaluation sweep.
certifiedMethod chooseCertifiedMethod(double beta);

// The method of a name: "vi-bounds" (valueIteration), "gs-bounds"
// (gaussSeidel), "mpi-bounds" (modifiedPolicyIteration), "ipi"
// (inexactPolicyIteration), "auto" (automatic); std::invalid_argument
// naming any other.
certifiedMethod certifiedMethodNamed(const std::string& name);
// The name of a method, as certifiedMethodNamed reads it.
const char* certifiedMethodName(certifiedMethod method);

struct certifiedSettings {
  double epsilon = 1e-8;        // bound on |V - V*| of the returned values
  double policyEpsilon = 1e-8;  // bound on |V^pi - V*| of the returned policy
  int maxIter = 100000;         // improvement sweeps at most
  int innerSweeps = 20;         // modified policy iteration: sweeps per step
  int innerCap = 10000;         // inexact policy iteration: sweeps per step
  double forcing = 0.1;         // inexact policy iteration: see above
  bool recordHistory = false;   // keep the gap of every improvement
};

// The report of a certified run: iterations counts the improvement sweeps,
// distance is the gap of the final bounds (NaN: none), converged says the
// tolerances were met (the certificate); and besides:
struct certifiedReport : solveReport {
  certifiedMethod method = certifiedMethod::valueIteration;  // what ran last
  certifiedMethod firstMethod = certifiedMethod::valueIteration;  // what ran first
  bool fellBack = false;    // automatic: the first method gave way (see below)
  bool stopped = false;     // the observer stopped the run
  bool stalled = false;     // the gap stopped shrinking (see certifiedSolve)
  long long sweeps = 0;     // every sweep over the model
  double floor = 0.0;       // the rounding floor of the last improvement
  std::vector<double> history;  // gaps, one per improvement, when asked
};

// Runs `method` on the model (for automatic, the method chosen for its
// discount factor). Returns a new solution of the model's states
// (values: midpoint of the last bounds; policy: last improvement's choices)
// and its report; when maxIter (or the observer) ends the run first, the
// same kind of answer without the guarantee (report.converged false).
// So too when the gap has come down to the rounding floor,
//     floor = kFloorSpacings * DBL_EPSILON * max |U| / (1 - hi),
// (hi the modulus of the improvement sweep) and then reached no new low
// for the later half of the run, and for at least kStallImprovements
// improvements (report.stalled): rounding then keeps the bounds from
// closing further, and more sweeps would only spend time until maxIter.
// A gap above the floor never ends a run, however it goes up and down. A
// tolerance below the spacing of doubles at the size of the values is
// never met (no vector of doubles is that close to V*): such a run ends
// stalled, as soon as its gap is within the tolerance (the values are
// then as close to V* as the bounds can tell) or at the floor.
constexpr int kStallImprovements = 10;
constexpr double kFloorSpacings = 16.0;
// A model or arguments that cannot be solved give no solution (the reason
// on stderr) and a report of nothing done.
using certifiedSolved = solved<feedbackSolutionMDP, certifiedReport>;
certifiedSolved certifiedSolve(discountedMDP& model, certifiedMethod method,
                               const certifiedSettings& settings = certifiedSettings(),
                               const solveOptions& options = solveOptions());
// The same on a model view built by the caller (any layout), the discount
// factor and the sense given apart.
certifiedSolved certifiedSolve(const modelView& view, double beta, bool minimise,
                               certifiedMethod method, const certifiedSettings& settings,
                               const solveOptions& options);

}  // namespace zelvane

#endif
