#ifndef ZELVANE_MDP_ENGINE_BACKWARDINDUCTION_H
#define ZELVANE_MDP_ENGINE_BACKWARDINDUCTION_H

// The finite-horizon algorithms (backward induction, evaluation of a
// non-stationary policy, its step-0 chain), shared by finiteHorizonMDP and
// finiteHorizonDiscountedMDP, which differ only in the one-step value of a
// step that has a successor (criterion.h, finiteStep):
//   undiscounted  C(s, a; V) = R(s, a) + sum_j P_a(s, j) V(j)
//   discounted    C(s, a; V) = R(s, a) + beta * sum_j P_a(s, j) V(j)
// computed in that order (the sum by evaluateValueState, R as getEntry sums
// it). Each operation reads the model through a modelView built once per
// call, so the sweeps allocate nothing and call nothing virtual.
//
// `who` names the calling operation in messages ("Error in <who>: ...");
// `run` is the solve's context (threads of the sweeps, interrupt check).

#include "mdp/engine/solveContext.h"
#include "mdp/engine/solveOptions.h"

class genericMDP;
class modelView;
class solutionMDP;
class sparseMatrix;
class nonStationarySolutionMDP;

namespace zelvane {
namespace engine {

// How the two models value the future.
struct horizonCriterion {
  int horizon;
  bool discounted;
  double beta;  // read only when discounted
};

// Backward induction: a new solution of c.horizon steps and the model's
// states whose step H - 1 holds the best one-step rewards and every earlier
// step t the best C(s, a; values of step t + 1), by the best-action rule
// (one chosen-action variable for the whole call). A horizon of 0 gives a
// solution without steps; a negative one throws std::bad_array_new_length.
// Null, with an error on stderr, when the model cannot be solved (missing
// or undersized matrices, see modelView).
nonStationarySolutionMDP* backwardInduction(solveContext& run, genericMDP& model,
                                            const horizonCriterion& c,
                                            const char* who);

// The same on a view of either layout (a per-action model's or a
// state-major model's), by the sense `minimise`, in a context of its own
// made from `options`; the report counts the horizon. Both forms of a
// model give the same bits.
solved<nonStationarySolutionMDP> backwardInduction(const modelView& v, bool minimise,
                                                   const horizonCriterion& c,
                                                   const solveOptions& options);

// Values of the non-stationary policy, written into its own value rows
// (steps H - 1 down to 0); returns its step-0 row, which stays the
// policy's. "Wrong type of policy" on std::cout and null unless policy is
// a nonStationarySolutionMDP. Null with an error on stderr, the policy
// untouched, when the model cannot be solved, the horizon is below 1, the
// policy's horizon differs from the model's, it covers fewer states than
// the model or lacks action rows, or an action of steps 0 .. H - 2 names a
// slot the model's action walk never checked. An action of those steps
// outside the transition slots throws std::out_of_range before anything is
// written. Actions of the last step only address the reward matrix.
double* evaluatePolicy(solveContext& run, genericMDP& model, const horizonCriterion& c,
                       solutionMDP* policy, const char* who);

// New n x n chain induced by the policy's step-0 actions: row i holds the
// strictly positive cells of row i of the chosen action's matrix, by
// increasing column. Wrong policy type: "Wrong type of policy" on
// std::cout and null. Null with an error on stderr when the model cannot
// be solved, or the policy has no step 0, covers fewer states or lacks its
// step-0 actions; std::out_of_range for an action outside the slots.
sparseMatrix* stepZeroChain(genericMDP& model, solutionMDP* policy,
                            const char* who);

// For the solvers that do not apply to a finite horizon: prints "No
// relevant for finite horizon MDP" on std::cout and returns a new solution
// of `horizon` steps and the model's states, zero-filled. A negative
// horizon or a state space without a finite int cardinal throws
// std::bad_array_new_length.
nonStationarySolutionMDP* notRelevant(genericMDP& model, int horizon);

}  // namespace engine
}  // namespace zelvane

#endif
