#ifndef ZELVANE_MDP_ENGINE_UNDISCOUNTEDSOLVERS_H
#define ZELVANE_MDP_ENGINE_UNDISCOUNTEDSOLVERS_H

// The solvers the two undiscounted criteria (average and total reward)
// have in common, on the undiscounted one-step value; the criterion's
// distance (span for the average, largest difference for the total) is the
// only thing that differs. Each builds its own modelView for `who`, the
// operation named in messages ("Error in <who>: ..."), and reports where it
// stopped in `end`; the caller prints its completion line.

#include "mdp/engine/distance.h"
#include "mdp/engine/iteration.h"

class genericMDP;
class solutionMDP;
class feedbackSolutionMDP;

namespace zelvane {
namespace engine {

// Value iteration from zeros, stopped by epsilon: a new solution of the
// model's states with the last sweep's values and choices. Null when the
// view refuses the model (message on stderr).
feedbackSolutionMDP* undiscountedValueIteration(genericMDP& model,
                                                double epsilon, int maxIter,
                                                distanceKind kind,
                                                const char* who,
                                                iterationEnd& end);

// Modified policy iteration from zeros (settings as modifiedPolicyIteration,
// threshold = epsilon). byIndex visits states and actions by contiguous
// index from the first ones' indices (refused, null, unless
// indexedSweepsUsable). Returns a new solution of the model's states
// holding the last improvement's choices and the values modified policy
// iteration returns. Null when the view refuses the model, or (after a
// message from usablePolicy) when the policy names a slot the view did not
// check.
feedbackSolutionMDP* undiscountedPolicyIteration(
    genericMDP& model, const policyIterationSettings& p, distanceKind kind,
    bool byIndex, const char* who, iterationEnd& end);

// Power method for a stationary policy, from its own values: sweep k
// writes U(s) = Q(s, pi(s); W) by the state walk, measures the span of
// U - W, and the arrays trade places while it is above epsilon and
// k < maxIter. Returns a new array of the last sweep's values (release with
// free), the gain in `end` being the midpoint of that sweep's extreme
// changes. Null when the view refuses the model, or, with the messages of
// asPolicy, coversModel or usableAction, when policy is not a
// feedbackSolutionMDP covering the model with usable actions.
double* undiscountedPolicyCost(genericMDP& model, solutionMDP* policy,
                               double epsilon, int maxIter, const char* who,
                               iterationEnd& end);

}  // namespace engine
}  // namespace zelvane

#endif
