#include "mdp/discountedMDP.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>

#include "matrix/sparseMatrix.h"
#include "mdp/engine/argumentChecks.h"
#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/discountedSolvers.h"
#include "mdp/engine/handOver.h"
#include "mdp/engine/inducedChain.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/sweep.h"
#include "mdp/engine/solveContext.h"
#include "mdp/solvers.h"
#include "sets/zelvaneSet.h"
#include "solutions/feedbackQValueMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "util/cArray.h"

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

using namespace zelvane::engine;
using zelvane::cArray;
using zelvane::solved;
using zelvane::solveOptions;
using zelvane::zeroed;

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
  return zelvane::valueIteration(*this, epsilon, maxIter).solution.release();
}

feedbackSolutionMDP* discountedMDP::valueIteration(double epsilon,
                                                   int maxIter,
                                                   solutionMDP* start) {
  return zelvane::valueIterationFrom(*this, epsilon, maxIter, start).solution.release();
}

feedbackSolutionMDP* discountedMDP::valueIterationGS(double epsilon,
                                                     int maxIter) {
  return zelvane::valueIterationGS(*this, epsilon, maxIter).solution.release();
}

feedbackSolutionMDP* discountedMDP::policyIterationModified(double epsilon,
                                                            int maxIter,
                                                            double delta,
                                                            int maxInIter) {
  return zelvane::policyIterationModified(*this, epsilon, maxIter, delta, maxInIter)
      .solution.release();
}

feedbackSolutionMDP* discountedMDP::policyIterationModified(
    double epsilon, int maxIter, double delta, int maxInIter,
    solutionMDP* start) {
  return zelvane::policyIterationModifiedFrom(*this, epsilon, maxIter, delta, maxInIter, start)
      .solution.release();
}

namespace {

// Jacobi value iteration: every sweep reads `prev` and writes `next`, then
// the two arrays trade places (no copy). The policy is the one chosen by the
// last sweep, the values are that sweep's results.
solved<feedbackSolutionMDP> jacobiIteration(discountedMDP& m, double epsilon, int maxIter,
                                            solutionMDP* start, bool fromStart,
                                            const solveOptions& options) {
  const char* who = "discountedMDP::valueIteration";
  const stopwatch clock;
  solved<feedbackSolutionMDP> r;
  modelView v;
  if (!v.build(m, who)) return r;
  const int n = v.nbStates;

  cArray<double> prev = zeroed<double>(n);
  if (readStartValues(start, fromStart, v, who, prev.get(),
                      "Wrong type of policy : starting with 0") ==
      startValues::refused)
    return r;
  solveContext run(options);
  iterationEnd end;
  r.solution.reset(discountedValueIteration(run, v, m.minimises(), m.discount(), epsilon,
                                            maxIter, prev, end));
  if (fromStart)
    printf("# Value Iteration (with special initialization of value) Done %d iterations. Final distance = %e\n", end.k, end.dist);
  else
    printf("# Value Iteration Done %d iterations. Final distance = %e\n", end.k, end.dist);
  r.report = reportOf(end, clock.seconds());
  return r;
}

// Modified policy iteration from the start values or the standard vector.
solved<feedbackSolutionMDP> modifiedPolicyIteration(discountedMDP& m, double epsilon,
                                                    int maxIter, double delta, int maxInIter,
                                                    solutionMDP* start, bool fromStart,
                                                    const solveOptions& options) {
  const char* who = "discountedMDP::policyIterationModified";
  const stopwatch clock;
  solved<feedbackSolutionMDP> r;
  modelView v;
  if (!v.build(m, who)) return r;
  const int n = v.nbStates;
  const int nbActions = v.nbActions;
  const bool isMin = m.minimises();
  const double beta = m.discount();

  cArray<double> W = zeroed<double>(n);
  const startValues given =
      readStartValues(start, fromStart, v, who, W.get(),
                      "Wrong type of policy : starting with standard value");
  if (given == startValues::refused) return r;
  if (given == startValues::notRead) standardStart(v, isMin, beta, W.get());
  const policyIterationSettings settings{stopThreshold(beta, epsilon),
                                         maxIter, delta, maxInIter, false};
  // Every choice comes from a checked slot unless there is no action at
  // all: then the policy's default action 0 names no slot, and checked
  // access throws here as the first evaluation sweep would.
  auto usable = [&](const auto*) {
    if (nbActions == 0 && n > 0) (void)m.getTransitions().at(0);
    return true;
  };
  solveContext run(options);
  iterationEnd end;
  r.solution.reset(discountedPolicyIteration(run, v, isMin, beta, settings, W, usable, end));
  if (fromStart)
    printf("#Value Iteration Modified (with specific initial value) Done %d iterations. Final distance = %e\n", end.k, end.dist);
  else
    printf("#Value Iteration Modified  Done %d iterations. Final distance = %e\n", end.k, end.dist);
  r.report = reportOf(end, clock.seconds());
  return r;
}

}  // namespace

namespace zelvane {

solved<feedbackSolutionMDP> valueIteration(discountedMDP& m, double epsilon, int maxIter,
                                           const solveOptions& options) {
  return jacobiIteration(m, epsilon, maxIter, nullptr, false, options);
}

solved<feedbackSolutionMDP> valueIterationFrom(discountedMDP& m, double epsilon, int maxIter,
                                               solutionMDP* start, const solveOptions& options) {
  return jacobiIteration(m, epsilon, maxIter, start, true, options);
}

// Gauss-Seidel value iteration: rows are visited by increasing linear index
// from the index of the first state, actions likewise from the index of the
// first action, and values are updated in place. The distance is the largest
// change made during the sweep.
solved<feedbackSolutionMDP> valueIterationGS(discountedMDP& m, double epsilon, int maxIter,
                                             const solveOptions& options) {
  const char* who = "discountedMDP::valueIterationGS";
  const stopwatch clock;
  solved<feedbackSolutionMDP> r;
  modelView v;
  if (!v.build(m, who)) return r;

  const int s0 = firstIndex(m.getStateSpace());
  const int a0 = firstIndex(m.getActionSpace());
  // The actions a0 .. a0+m-1 and rows s0 .. s0+n-1 are read by index;
  // check them all before the first sweep.
  if (!indexedSweepsUsable(m, v, s0, a0, who)) return r;

  solveContext run(options);
  iterationEnd end;
  r.solution.reset(
      discountedGaussSeidel(run, v, m.minimises(), m.discount(), epsilon, maxIter, a0, end));
  printf("# Value Iteration GS Done %d iterations. Final distance = %e\n", end.k, end.dist);
  r.report = reportOf(end, clock.seconds());
  return r;
}

solved<feedbackSolutionMDP> policyIterationModified(discountedMDP& m, double epsilon,
                                                    int maxIter, double delta, int maxInIter,
                                                    const solveOptions& options) {
  return ::modifiedPolicyIteration(m, epsilon, maxIter, delta, maxInIter, nullptr, false,
                                   options);
}

solved<feedbackSolutionMDP> policyIterationModifiedFrom(discountedMDP& m, double epsilon,
                                                        int maxIter, double delta,
                                                        int maxInIter, solutionMDP* start,
                                                        const solveOptions& options) {
  return ::modifiedPolicyIteration(m, epsilon, maxIter, delta, maxInIter, start, true,
                                   options);
}

}  // namespace zelvane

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
  if (!v.build(*this, who)) return nullptr;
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
  const solveOptions options;
  solveContext run(options);
  const discounted q{v, beta};
  const visitOrder order(v, run, byIndex);
  if (byIndex) {
    cArray<int> buffer = zelvane::zeroedState(stateSpace->totNbDims());
    for (int i = 0; i < n; i++) {
      stateSpace->decodeState(i, buffer.get());
      if (stateSpace->index(buffer.get()) != i) {
        std::cout << "Wrong index translation" << std::endl;
        std::cout << "Error" << std::endl;
      }
      if (!usableAction(*this, v, act[i], who)) return nullptr;
      R[i] = q(i, act[i], W);
    }
  } else {
    for (int ks = 0; ks < n; ks++) {
      const int s = v.state(ks);
      W[s] = f->getValueIndex(s);
    }
    if (!usablePolicy(*this, order, act, who)) return nullptr;
    policySweep(order, act, W, R, q);
  }

  // Then in place: each state reads the values already updated.
  const iterationEnd end = iterate(
      run, theta, maxIter,
      [&](double&) {
        double dist = 0.0;
        policySweep(
            order, act, R, q,
            [&](int s, double x) {
              const double old = R[s];
              R[s] = x;
              const double change = std::fabs(x - old);
              if (change > dist) dist = change;
            },
            0, n);
        return dist;
      },
      1);

  printf("# Cost policy Done %d iterations. Final distance = %e\n", end.k, end.dist);
  return result.release();
}

feedbackQValueMDP* discountedMDP::Qfunction(solutionMDP* policy) {
  const char* who = "discountedMDP::Qfunction";
  modelView v;
  if (!v.build(*this, who)) return nullptr;
  const int n = v.nbStates;
  const int m = v.nbActions;

  std::unique_ptr<feedbackQValueMDP> table(new feedbackQValueMDP(n, m));
  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  if (!coversModel(f, n, who, false, true)) return nullptr;

  double* values = f->getValue();
  const discounted q{v, beta};
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    for (int ja = 0; ja < m; ja++) {
      const int a = v.action(ja);
      table->setValueIndex(s, a, q(s, a, values));
    }
  }
  return table.release();
}

sparseMatrix* discountedMDP::getChain(solutionMDP* policy) {
  return inducedChain(*this, policy, "discountedMDP::getChain");
}
