#ifndef ZELVANE_MDP_ENGINE_TOOLBOXLOOPS_H
#define ZELVANE_MDP_ENGINE_TOOLBOXLOOPS_H

// Solver loops with pymdptoolbox's stopping rules, over the engine's sweeps
// (for zelvane.mdptoolbox, the drop-in for pymdptoolbox's classes). They
// differ from the model's own solvers in what they measure and when they
// stop, not in how a sweep computes:
//  - value iteration stops when the span of the change of a sweep is
//    strictly below the threshold, or at sweep number maxIter exactly
//    (a maxIter it never reaches does not stop it);
//  - a policy evaluation stops when the largest change is strictly below
//    its threshold, or at sweep number maxIter exactly;
//  - modified policy iteration has no limit of its own on improvements.
// Every loop maximises (pymdptoolbox's only rule) whatever the model's rule,
// and reads only the model's transitions and rewards: the one-step value is
// (row s of P_a) . V * beta + r(s, a) with the beta given (1 for the
// undiscounted loops, which is the undiscounted value bit for bit). Each
// improvement or sweep is reported to the options' observer
// (solveOptions.h) as (iteration, distance); its false stops the loop as if
// the limit were reached. The options' threads share the Jacobi sweeps. Values and policies are arrays of the model's
// state count, indexed by linear state index; a model the engine cannot
// read (see modelView::build) makes them return -1 with its message.

#include "mdp/engine/solveOptions.h"

class genericMDP;

namespace zelvane {

// Value iteration from the values in V (Jacobi, or Gauss-Seidel when
// gaussSeidel: each state sees the values already updated in the sweep).
// Returns the number of sweeps; V holds the last sweep's values and policy
// its choices. The Gauss-Seidel loop then makes one more in-place sweep
// that writes V and chooses the policy, as pymdptoolbox does (not counted).
int toolboxValueIteration(genericMDP& m, double beta, double threshold, int maxIter,
                          bool gaussSeidel, double* V, int* policy,
                          const solveOptions& options = solveOptions());

// Iterative evaluation of policy from the values in V: V <- r_pi + beta
// P_pi V until the largest change is below threshold or maxIter sweeps.
// Returns the number of sweeps.
int toolboxPolicyEvaluation(genericMDP& m, double beta, const int* policy, double threshold,
                            int maxIter, double* V,
                            const solveOptions& options = solveOptions());

// Modified policy iteration from V: improvement (span of its change against
// threshold), then evaluation of the improved policy from the improved
// values (evalThreshold, evalMaxIter). Returns the number of improvements;
// V and policy are those of the last improvement.
int toolboxModifiedPolicyIteration(genericMDP& m, double beta, double threshold,
                                   double evalThreshold, int evalMaxIter, double* V,
                                   int* policy, const solveOptions& options = solveOptions());

// One greedy sweep: out[s] the best one-step value against V, policy[s]
// its first best action. Returns false when the model cannot be read.
bool toolboxBellman(genericMDP& m, double beta, const double* V, double* out, int* policy);

// Backward induction over `steps` stages: V holds steps + 1 rows of n
// values, row steps the terminal values (given); row t receives the best
// one-step values against row t + 1 and policy row t its choices.
bool toolboxBackward(genericMDP& m, double beta, int steps, double* V, int* policy);

// Relative value iteration (undiscounted) from zero values: each sweep's
// values less the gain, which is then the value of the last state; stops
// when the span of the change is below epsilon or at sweep maxIter. V holds
// the last sweep's values (the gain is their last entry), policy that
// sweep's choices, *average the gain the sweep was made with plus its
// smallest change. Returns the sweeps.
int toolboxRelativeValueIteration(genericMDP& m, double epsilon, int maxIter, double* V,
                                  int* policy, double* average,
                                  const solveOptions& options = solveOptions());

// Q-learning as pymdptoolbox runs it, on numpy's legacy random stream
// (MT19937 state in key[624] and *pos, advanced in place exactly as
// numpy.random.randint and numpy.random.random would advance it).
// Transitions come from the model (rows with increasing columns); the
// reward of a step is reward[(a * n + s) * n + s'] when perTransition,
// reward[s * m + a] otherwise. Q is n x m; discrepancy receives the |dQ|
// of every step (nIter of them).
bool toolboxQLearning(genericMDP& m, double beta, const double* reward, bool perTransition,
                      int nIter, unsigned* key, int* pos, double* Q, double* discrepancy);

}  // namespace zelvane

#endif
