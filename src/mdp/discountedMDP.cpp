#include "mdp/solveRecord.h"
#include "mdp/discountedMDP.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <utility>

#include "matrix/sparseMatrix.h"
#include "mdp/alglin.h"
#include "mdp/bestAction.h"
#include "mdp/modelView.h"
#include "mdp/solverSupport.h"
#include "sets/zelvaneSet.h"
#include "solutions/feedbackQValueMDP.h"
#include "solutions/feedbackSolutionMDP.h"

// About the arguments nobody validates:
//  - beta outside [0, 1) and epsilon <= 0 are accepted as given. The
//    threshold ((1 - beta) * epsilon) / (beta + beta) then becomes 0,
//    negative, infinite or NaN (beta = 0 with epsilon = 0), which only
//    decides how soon the distance test lets go; every loop is also bounded
//    by maxIter, so no run can go on forever. epsilon = 0 is even useful:
//    it asks for sweeps until nothing changes at all, within maxIter.
//    Rejecting such values would take that away without protecting
//    anything.
//  - A solution handed in (start values or a policy) must cover at least
//    the model's states. Its arrays have no length of their own, so its
//    size is what we trust: a smaller size, or a missing array that the
//    operation needs, prints an error on stderr and gives a null result
//    rather than reading past the end of the arrays.

using namespace solverSupport;

namespace {

// What became of the start values a run was given.
enum class startValues { notRead, read, refused };

// When the run was asked to start from `start` (fromStart), copies its
// values into out by the state walk: read. refused, with the message of
// coversModel, when it does not cover the model. notRead when there was
// nothing to read: not asked, or start is not a feedbackSolutionMDP, in
// which case the line "Value Iteration with dedicated initializing: Wrong
// type of policy" and then `fallbackLine` (what the run starts from
// instead) are printed on std::cout.
startValues readStartValues(solutionMDP* start, bool fromStart,
                            const modelView& v, const char* who, double* out,
                            const char* fallbackLine) {
  if (!fromStart) return startValues::notRead;
  feedbackSolutionMDP* init = dynamic_cast<feedbackSolutionMDP*>(start);
  if (init == nullptr) {
    std::cout << "Value Iteration with dedicated initializing: Wrong type of policy" << std::endl;
    std::cout << fallbackLine << std::endl;
    return startValues::notRead;
  }
  if (!coversModel(init, v.nbStates, who, false, true))
    return startValues::refused;
  for (int k = 0; k < v.nbStates; k++) {
    const int s = v.state(k);
    out[s] = init->getValueIndex(s);
  }
  return startValues::read;
}

// Builds the view of the model for `who` (false, with its message, when it
// refuses the model) and gives it the discount factor, for q().
bool discountedView(genericMDP& model, double beta, const char* who,
                    modelView& v) {
  if (!v.build(model, who)) return false;
  v.beta = beta;
  return true;
}

// Stopping threshold of the iterations, from beta and epsilon.
double stopThreshold(double beta, double epsilon) {
  return ((1.0 - beta) * epsilon) / (beta + beta);
}

// The discounted one-step value on the view (q), for the greedy sweeps.
struct discountedStep {
  const modelView& v;
  double operator()(int s, int a, double* V) const { return v.q(s, a, V); }
};

// One greedy sweep over the state walk with the discounted one-step value:
// out[s] is the best value against `in` by the best-action rule, pol[s] the
// action chosen for it.
inline void discountedSweep(const modelView& v, bestActionChooser& choose,
                            double* in, double* out, int* pol) {
  greedySweep(visitOrder(v), choose, in, out, pol, discountedStep{v});
}

}  // namespace

discountedMDP::discountedMDP(std::string rule, zelvaneSet* states,
                             zelvaneSet* actions,
                             std::vector<sparseMatrix*> trans,
                             sparseMatrix* reward, double beta)
    : genericMDP("discrete", rule, states, actions, trans, reward),
      beta(beta),
      criteria("infinite discounted") {}

discountedMDP::discountedMDP(std::string rule, zelvaneSet* states,
                             zelvaneSet* actions,
                             std::vector<sparseMatrix*> trans,
                             std::vector<sparseMatrix*> rewards, double beta)
    : genericMDP("discrete", rule, states, actions, trans, rewards),
      beta(beta),
      criteria("infinite discounted") {}

discountedMDP::discountedMDP(std::string rule, zelvaneSet* states,
                             zelvaneSet* actions, sparseMatrix* reward,
                             double beta)
    : genericMDP("discrete", rule, states, actions, reward),
      beta(beta),
      criteria("infinite discounted") {}

discountedMDP::~discountedMDP() {}

void discountedMDP::writeMDP() {
  genericMDP::writeMDP();
  printf("#############################################\n");
  printf("write Infinite Discounted MDP\n");
  printf("MDP Criteria : %s \n", criteria.c_str());
  printf("Discount factor: %f\n", beta);
}

feedbackSolutionMDP* discountedMDP::valueIteration(double epsilon,
                                                   int maxIter) {
  return jacobiIteration(epsilon, maxIter, nullptr, false);
}

feedbackSolutionMDP* discountedMDP::valueIteration(double epsilon,
                                                   int maxIter,
                                                   solutionMDP* start) {
  return jacobiIteration(epsilon, maxIter, start, true);
}

// Jacobi value iteration: every sweep reads `prev` and writes `next`, then
// the two arrays trade places (no copy). The policy is the one chosen by the
// last sweep, the values are that sweep's results.
feedbackSolutionMDP* discountedMDP::jacobiIteration(double epsilon,
                                                    int maxIter,
                                                    solutionMDP* start,
                                                    bool fromStart) {
  const char* who = "discountedMDP::valueIteration";
  modelView v;
  if (!discountedView(*this, beta, who, v)) return nullptr;
  const int n = v.nbStates;

  cArray<double> prev = zeroed<double>(n);
  if (readStartValues(start, fromStart, v, who, prev.get(),
                      "Wrong type of policy : starting with 0") ==
      startValues::refused)
    return nullptr;
  cArray<double> next = zeroed<double>(n);
  cArray<int> policy = zeroed<int>(n);
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);

  bestActionChooser choose(isMin);
  const iterationEnd end = jacobiValueIteration(
      visitOrder(v), choose, stopThreshold(beta, epsilon), maxIter,
      distanceKind::largest, prev, next, policy.get(), discountedStep{v});

  if (fromStart)
    printf("# Value Iteration (with special initialization of value) Done %d iterations. Final distance = %e\n", end.k, end.dist);
  else
    printf("# Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  zelvane::recordSolveEnd(end.k, end.dist);
  return handOver(std::move(sol), policy, next);
}

// Gauss-Seidel value iteration: rows are visited by increasing linear index
// from the index of the first state, actions likewise from the index of the
// first action, and values are updated in place. The distance is the largest
// change made during the sweep.
feedbackSolutionMDP* discountedMDP::valueIterationGS(double epsilon,
                                                     int maxIter) {
  const char* who = "discountedMDP::valueIterationGS";
  modelView v;
  if (!discountedView(*this, beta, who, v)) return nullptr;
  const int n = v.nbStates;
  const int m = v.nbActions;

  const int s0 = firstIndex(stateSpace);
  const int a0 = firstIndex(actionSpace);
  // The actions a0 .. a0+m-1 and rows s0 .. s0+n-1 are read by index;
  // check them all before the first sweep.
  if (!indexedSweepsUsable(*this, v, s0, a0, who)) return nullptr;

  cArray<double> values = zeroed<double>(n);
  cArray<int> policy = zeroed<int>(n);
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);

  const double theta = stopThreshold(beta, epsilon);
  bestActionChooser choose(isMin);
  double* V = values.get();
  int* pol = policy.get();
  int k = 0;
  double dist;
  do {
    k++;
    dist = 0.0;
    for (int i = 0; i < n; i++) {
      const int row = s0 + i;
      choose.start();
      for (int j = 0; j < m; j++) {
        const int a = a0 + j;
        choose.offer(a, v.q(row, a, V));
      }
      const double best = choose.bestValue();
      const double old = V[row];
      V[row] = best;
      pol[row] = choose.chosenAction();
      const double change = std::fabs(best - old);
      if (change > dist) dist = change;
    }
  } while (dist > theta && k < maxIter);

  printf("# Value Iteration GS Done %d iterations. Final distance = %e\n", k, dist);
  zelvane::recordSolveEnd(k, dist);
  return handOver(std::move(sol), policy, values);
}

feedbackSolutionMDP* discountedMDP::policyIterationModified(double epsilon,
                                                            int maxIter,
                                                            double delta,
                                                            int maxInIter) {
  return modifiedPolicyIteration(epsilon, maxIter, delta, maxInIter, nullptr,
                                 false);
}

feedbackSolutionMDP* discountedMDP::policyIterationModified(
    double epsilon, int maxIter, double delta, int maxInIter,
    solutionMDP* start) {
  return modifiedPolicyIteration(epsilon, maxIter, delta, maxInIter, start,
                                 true);
}

// Modified policy iteration. U, V and W trade places instead of being
// copied: V is the input of the improvement sweep, U its result and then the
// evaluated values, W the evaluation's intermediate sweep.
feedbackSolutionMDP* discountedMDP::modifiedPolicyIteration(
    double epsilon, int maxIter, double delta, int maxInIter,
    solutionMDP* start, bool fromStart) {
  const char* who = "discountedMDP::policyIterationModified";
  modelView v;
  if (!discountedView(*this, beta, who, v)) return nullptr;
  const int n = v.nbStates;
  const int m = v.nbActions;

  cArray<double> U = zeroed<double>(n);
  cArray<double> V = zeroed<double>(n);
  cArray<double> W = zeroed<double>(n);
  const startValues given =
      readStartValues(start, fromStart, v, who, V.get(),
                      "Wrong type of policy : starting with standard value");
  if (given == startValues::refused) return nullptr;
  if (given == startValues::notRead) {
    // Standard starting vector: the worst one-stage reward for the rule
    // (the largest when minimising), as if earned forever.
    double e = isMin ? -DBL_MAX : DBL_MAX;
    for (int ks = 0; ks < n; ks++) {
      const int s = v.state(ks);
      for (int ja = 0; ja < m; ja++) {
        const double r = v.rewardOf(s, v.action(ja));
        if (isMin ? (r > e) : (r < e)) e = r;
      }
    }
    for (int s = 0; s < n; s++) V[s] = e / (1.0 - beta);
  }
  cArray<int> policy = zeroed<int>(n);
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);

  const double theta = stopThreshold(beta, epsilon);
  bestActionChooser choose(isMin);
  int* pol = policy.get();
  int k = 0;
  double dist;
  for (;;) {
    k++;
    double* u = U.get();
    double* w = W.get();
    discountedSweep(v, choose, V.get(), u, pol);
    dist = Norm(u, V.get(), n);
    // Converged: U, the improvement's result, is returned.
    if (dist < theta) break;

    // Without any action the policy's default action 0 names no slot;
    // checked access throws here as the first evaluation sweep would.
    if (m == 0 && n > 0) (void)transitions.at(0);
    // Partial evaluation of the policy from U, two sweeps per pass. The
    // pass counter is wide so that a huge maxInIter cannot overflow it.
    long long c = 0;
    do {
      c += 2;
      for (int ks = 0; ks < n; ks++) {
        const int s = v.state(ks);
        w[s] = v.q(s, pol[s], u);
      }
      for (int ks = 0; ks < n; ks++) {
        const int s = v.state(ks);
        u[s] = v.q(s, pol[s], w);
      }
      dist = Norm(w, u, n);
    } while (dist > delta && c < maxInIter);

    U.swap(V);
    // Out of outer iterations: U now holds this iteration's improvement
    // input, which is returned with the policy chosen against it (the
    // evaluated values, now in V, are dropped).
    if (k >= maxIter) break;
  }

  if (fromStart)
    printf("#Value Iteration Modified (with specific initial value) Done %d iterations. Final distance = %e\n", k, dist);
  else
    printf("#Value Iteration Modified  Done %d iterations. Final distance = %e\n", k, dist);
  zelvane::recordSolveEnd(k, dist);
  return handOver(std::move(sol), policy, U);
}

feedbackSolutionMDP* discountedMDP::policyIterationModifiedGS(
    double /*epsilon*/, int /*maxIter*/, double /*delta*/,
    int /*maxInIter*/) {
  return nullptr;
}

feedbackSolutionMDP* discountedMDP::policyIteration(int /*maxIter*/) {
  return nullptr;
}

double* discountedMDP::policyCost(solutionMDP* policy, double epsilon,
                                  int maxIter) {
  return evaluatePolicy(policy, epsilon, maxIter, false);
}

double* discountedMDP::policyCostbyIndex(solutionMDP* policy, double epsilon,
                                         int maxIter) {
  return evaluatePolicy(policy, epsilon, maxIter, true);
}

// Evaluation of a stationary policy: one first step against a start vector
// (the policy's own values, or zeros when addressing by index), then sweeps
// in place until the largest change is at most the threshold. The printed
// count includes the first step.
double* discountedMDP::evaluatePolicy(solutionMDP* policy, double epsilon,
                                      int maxIter, bool byIndex) {
  const char* who = byIndex ? "discountedMDP::policyCostbyIndex"
                            : "discountedMDP::policyCost";
  modelView v;
  if (!discountedView(*this, beta, who, v)) return nullptr;
  const int n = v.nbStates;

  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  if (!coversModel(f, n, who, true, !byIndex)) return nullptr;
  const int* act = f->getAction();

  cArray<double> result = zeroed<double>(n);
  cArray<double> work = zeroed<double>(n);
  double* R = result.get();
  double* W = work.get();
  // The two variants compute their thresholds in different orders; the
  // roundings differ, so both are kept as they are.
  const double theta = byIndex ? epsilon * ((1.0 - beta) / (beta + beta))
                               : stopThreshold(beta, epsilon);

  // First step; it also checks every action the sweeps will use.
  if (byIndex) {
    cArray<int> buffer = zeroed<int>(stateSpace->totNbDims());
    for (int i = 0; i < n; i++) {
      stateSpace->decodeState(i, buffer.get());
      if (stateSpace->index(buffer.get()) != i) {
        std::cout << "Wrong index translation" << std::endl;
        std::cout << "Error" << std::endl;
      }
      if (!usableAction(*this, v, act[i], who)) return nullptr;
      R[i] = v.q(i, act[i], W);
    }
  } else {
    for (int ks = 0; ks < n; ks++) {
      const int s = v.state(ks);
      W[s] = f->getValueIndex(s);
    }
    for (int ks = 0; ks < n; ks++) {
      const int s = v.state(ks);
      if (!usableAction(*this, v, act[s], who)) return nullptr;
      R[s] = v.q(s, act[s], W);
    }
  }

  int k = 1;
  double dist;
  do {
    k++;
    dist = 0.0;
    for (int ks = 0; ks < n; ks++) {
      const int s = byIndex ? ks : v.state(ks);
      const double old = R[s];
      R[s] = v.q(s, act[s], R);
      const double change = std::fabs(R[s] - old);
      if (change > dist) dist = change;
    }
  } while (dist > theta && k < maxIter);

  printf("# Cost policy Done %d iterations. Final distance = %e\n", k, dist);
  zelvane::recordSolveEnd(k, dist);
  return result.release();
}

feedbackQValueMDP* discountedMDP::Qfunction(solutionMDP* policy) {
  const char* who = "discountedMDP::Qfunction";
  modelView v;
  if (!discountedView(*this, beta, who, v)) return nullptr;
  const int n = v.nbStates;
  const int m = v.nbActions;

  std::unique_ptr<feedbackQValueMDP> table(new feedbackQValueMDP(n, m));
  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  if (!coversModel(f, n, who, false, true)) return nullptr;

  double* values = f->getValue();
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    for (int ja = 0; ja < m; ja++) {
      const int a = v.action(ja);
      table->setValueIndex(s, a, v.q(s, a, values));
    }
  }
  return table.release();
}

sparseMatrix* discountedMDP::getChain(solutionMDP* policy) {
  return inducedChain(*this, policy, "discountedMDP::getChain");
}
