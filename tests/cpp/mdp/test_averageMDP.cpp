// averageMDP: value iteration, relative value iteration, the two modified
// policy iterations, the power method, the induced chain and the dump.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/undiscountedModels.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/solutionMDP.h"

namespace {

using averagePtr = std::unique_ptr<averageMDP>;

const char kAverageLine[] = "# Average Cost (only significant for average models) : ";

// The average-cost line of a solution's listing, or "" when it has none.
std::string averageLineOf(feedbackSolutionMDP* sol) {
  std::string out = captureStdout([&] { sol->writeSolution(); });
  const size_t at = out.find(kAverageLine);
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at + 1);
}

// ------------------------------------------------------------ valueIteration

// On the mixing model the change of sweep k has span 2^(1-k): with
// epsilon = 0.01 the run stops at sweep 8. The values are the raw iterate
// (not normalised) and the gain the midpoint 1/2, listed by the solution.
TEST(AverageValueIteration, MixingModelIsExact) {
  modelBundle b = mixingModel();
  averagePtr model = modelOn<averageMDP>(b, "min");
  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(model->valueIteration(0.01, 1000)); });
  EXPECT_EQ(out, "# Value Iteration Done 8 iterations. Final distance = 7.812500e-03\n");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), mixingIterate(8));
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(sol->getAvgCost(), 0.5);
  EXPECT_EQ(averageLineOf(sol.get()), std::string(kAverageLine) + "  0.500000\n");
}

// The stop needs the distance strictly above epsilon to go on, and at most
// maxIter sweeps run (at least one): epsilon equal to a sweep's span stops
// there, maxIter 0 or 1 runs one sweep.
TEST(AverageValueIteration, StopRules) {
  struct {
    double epsilon;
    int maxIter;
    int sweeps;
  } cases[] = {{0.25, 100, 3}, {0.0, 4, 4}, {0.0, 1, 1}, {0.0, 0, 1}, {-1.0, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxIter);
    modelBundle b = mixingModel();
    averagePtr model = modelOn<averageMDP>(b, "min");
    solutionPtr sol;
    std::string out = captureStdout([&] { sol.reset(model->valueIteration(c.epsilon, c.maxIter)); });
    EXPECT_EQ(out, doneLine("# Value Iteration", c.sweeps, std::ldexp(1.0, 1 - c.sweeps)));
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(valuesOf(sol.get(), 2), mixingIterate(c.sweeps));
  }
}

// A single state looping on itself: every span is 0, so each solver stops
// after its first sweep (first improvement) and the gain is the best
// one-stage reward; ties keep the first action.
TEST(AverageSolvers, SingleStateGainIsTheBestReward) {
  struct {
    const char* rule;
    std::vector<double> rewards;
    double gain;
    int action;
  } cases[] = {{"min", {3.0, 1.0, 5.0}, 1.0, 1},
               {"max", {3.0, 1.0, 5.0}, 5.0, 2},
               {"min", {2.0, 2.0}, 2.0, 0},
               {"max", {2.0, 2.0}, 2.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    modelBundle b = loopModel(c.rewards);
    averagePtr model = modelOn<averageMDP>(b, c.rule);
    solutionPtr vi, rvi, pi, aa;
    std::string out = captureStdout([&] {
      vi.reset(model->valueIteration(1e-9, 100));
      rvi.reset(model->relativeValueIteration(1e-9, 100));
      pi.reset(model->policyIterationModified(1e-9, 100, 1e-9, 10));
      aa.reset(model->policyIterationModifiedAA(1e-9, 100, 1e-9, 10));
    });
    EXPECT_EQ(out,
              "# Value Iteration Done 1 iterations. Final distance = 0.000000e+00\n"
              "# Relative Value Iteration Done 1 iterations. Final distance = 0.000000e+00\n"
              "# policy Iteration Modified Done 1 iterations. Final distance = 0.000000e+00\n"
              "# policy Iteration Modified Done 1 iterations. Final distance = 0.000000e+00\n");
    for (feedbackSolutionMDP* sol : {vi.get(), rvi.get(), pi.get(), aa.get()}) {
      ASSERT_NE(sol, nullptr);
      EXPECT_EQ(sol->getAvgCost(), c.gain);
      EXPECT_EQ(sol->getValueIndex(0), c.gain);
      EXPECT_EQ(sol->getActionIndex(0), c.action);
    }
  }
}

// ---------------------------------------------------- relativeValueIteration

// Around reference state r the other state's relative value is -/+ D_k with
// D_k = 2 - 2^(1-k); the span of the change is 2^(1-k), so epsilon = 0.01
// stops at sweep 8. The gain is g of that sweep (1/2 +/- 2^-8); the values
// are one more update of h_8 without g subtracted.
TEST(AverageRelativeValueIteration, ReferenceStateAndGain) {
  const double D8 = 2.0 - std::ldexp(1.0, -7);
  struct {
    int ref;
    double gain;
    std::vector<double> values;
  } cases[] = {
      {0, 0.5 + std::ldexp(1.0, -8), {1.0 - D8 / 4, -0.75 * D8}},
      {1, 0.5 - std::ldexp(1.0, -8), {1.0 + 0.75 * D8, D8 / 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    modelBundle b = mixingModel();
    averagePtr model = modelOn<averageMDP>(b, "min");
    model->changeIndex(c.ref);
    solutionPtr sol;
    std::string out = captureStdout([&] { sol.reset(model->relativeValueIteration(0.01, 1000)); });
    EXPECT_EQ(out, "# Relative Value Iteration Done 8 iterations. Final distance = 7.812500e-03\n");
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(sol->getAvgCost(), c.gain);
    EXPECT_EQ(valuesOf(sol.get(), 2), c.values);
    EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 0}));
    EXPECT_NE(averageLineOf(sol.get()), "");
  }
}

TEST(AverageRelativeValueIteration, ReferenceOutsideTheStatesIsRefused) {
  for (int ref : {-1, 2}) {
    modelBundle b = mixingModel();
    averagePtr model = modelOn<averageMDP>(b, "min");
    model->changeIndex(ref);
    solutionMDP* sol = nullptr;
    std::string out;
    std::string err = captureStderr([&] { out = captureStdout([&] { sol = model->relativeValueIteration(0.01, 10); }); });
    EXPECT_EQ(sol, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Error in averageMDP::relativeValueIteration: the reference state " + std::to_string(ref) +
                       " is outside [0, 2). No solution returned.\n");
  }
}

// State 1 costs +infinity under both actions: no candidate beats the
// starting bound, so its relative value stays at the bound, and in the
// final sweep it inherits the action chosen for state 0 (action 1, the
// cheaper loop) and the value Q at that action, +infinity.
TEST(AverageRelativeValueIteration, StateWithoutWinnerInheritsTheChoice) {
  modelBundle b = emptyBundle(2, 2);
  for (int a = 0; a < 2; a++) {
    b.trans[a]->setEntry(0, 0, 1.0);
    b.trans[a]->setEntry(1, 1, 1.0);
    b.reward->setEntry(1, a, INFINITY);
  }
  b.reward->setEntry(0, 0, 2.0);
  b.reward->setEntry(0, 1, 1.0);
  averagePtr model = modelOn<averageMDP>(b, "min");
  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(model->relativeValueIteration(0.5, 10)); });
  EXPECT_EQ(out, "# Relative Value Iteration Done 2 iterations. Final distance = 0.000000e+00\n");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{1, 1}));
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{1.0, INFINITY}));
  EXPECT_EQ(sol->getAvgCost(), 1.0);
}

// ------------------------------------------------ modified policy iteration

// From W_0 = 0 the first improvement is V_1; every evaluation or
// improvement sweep on the mixing model is one more value-iteration step,
// with span 2^(1-k) at step k.
//  - Converged: the improvement's result and its gain.
//  - Out of outer iterations: the input of the last improvement, and the
//    last evaluation distance in the message.
struct pimCase {
  const char* name;
  bool byIndex;
  double epsilon;
  int maxIter;
  double delta;
  int maxInIter;
  int outer;           // outer iterations reported
  double dist;         // distance reported
  int valueIterate;    // the values returned are V_valueIterate
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const pimCase& c, std::ostream* os) { *os << c.name; }

class AveragePolicyIteration : public testing::TestWithParam<pimCase> {};

TEST_P(AveragePolicyIteration, OuterAndInnerLoops) {
  const pimCase& c = GetParam();
  modelBundle b = mixingModel();
  averagePtr model = modelOn<averageMDP>(b, "min");
  solutionPtr sol;
  std::string out = captureStdout([&] {
    sol.reset(c.byIndex ? model->policyIterationModifiedAA(c.epsilon, c.maxIter, c.delta, c.maxInIter)
                        : model->policyIterationModified(c.epsilon, c.maxIter, c.delta, c.maxInIter));
  });
  EXPECT_EQ(out, doneLine("# policy Iteration Modified", c.outer, c.dist));
  ASSERT_NE(sol, nullptr);
  const std::vector<double> expected =
      c.valueIterate == 0 ? std::vector<double>{0.0, 0.0} : mixingIterate(c.valueIterate);
  EXPECT_EQ(valuesOf(sol.get(), 2), expected);
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(sol->getAvgCost(), 0.5);
  EXPECT_NE(averageLineOf(sol.get()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AveragePolicyIteration,
    testing::Values(
        // k=1: d=1, three evaluation sweeps (V_2..V_4); k=2: d=1/16 < 0.1.
        pimCase{"ConvergesOnTheSecondImprovement", false, 0.1, 100, 1e-12, 3, 2, 0.0625, 5},
        // One outer iteration: zeros come back, with the evaluation's span.
        pimCase{"MaxIterOneThreeSweeps", false, 0.1, 1, 1e-12, 3, 1, 0.125, 0},
        pimCase{"MaxIterZeroOneSweep", false, 0.1, 0, 1e-12, 0, 1, 0.5, 0},
        pimCase{"MaxInIterOneIsOneSweep", false, 0.1, 1, 1e-12, 1, 1, 0.5, 0},
        pimCase{"DeltaStopsTheEvaluation", false, 0.1, 1, 0.3, 100, 1, 0.25, 0},
        // delta = 0.15, two sweeps at most. k=1: d=1, sweeps to V_3.
        // k=2: d=1/8 < 0.15. The plain form evaluates once (1/16 <= 0.15,
        // V_5); the by-index form shrinks delta to 0.15/3.15 and sweeps
        // twice (V_6). k=3: the plain form gets d=1/32, not below 0.02, and
        // returns V_5 after a last evaluation of span 1/64; the by-index
        // form gets d=1/64 and converges with V_7.
        pimCase{"PlainKeepsDelta", false, 0.02, 3, 0.15, 2, 3, 0.015625, 5},
        pimCase{"ByIndexShrinksDelta", true, 0.02, 3, 0.15, 2, 3, 0.015625, 7},
        pimCase{"ByIndexMessageAtMaxIter", true, 0.02, 2, 0.15, 2, 2, 0.03125, 3}),
    [](const testing::TestParamInfo<pimCase>& info) { return info.param.name; });

// The by-index form addresses states from index 0 and actions from the
// first action's index: a state set starting elsewhere is refused, an
// action set starting elsewhere reaches past the slots.
TEST(AveragePolicyIteration, ByIndexNeedsSetsStartingAtZero) {
  modelBundle b = mixingModel();
  std::unique_ptr<zelvaneSet> reversed(new reversedInterval(0, 1));
  averageMDP offsetStates("min", reversed.get(), b.actions.get(), b.transPointers(), b.reward.get());
  solutionMDP* sol = nullptr;
  std::string err = captureStderr([&] { sol = offsetStates.policyIterationModifiedAA(0.1, 10, 0.1, 2); });
  EXPECT_EQ(sol, nullptr);
  EXPECT_EQ(err, "Error in averageMDP::policyIterationModifiedAA: the first state has index 1 instead of 0. No solution returned.\n");

  averageMDP offsetActions("min", b.states.get(), reversed.get(), b.transPointers(), b.reward.get());
  EXPECT_THROW(offsetActions.policyIterationModifiedAA(0.1, 10, 0.1, 2), std::out_of_range);
  // The plain form walks the sets and runs on both.
  solutionPtr walked;
  captureStdout([&] { walked.reset(offsetActions.policyIterationModified(0.1, 10, 0.1, 2)); });
  EXPECT_NE(walked, nullptr);
}

// ---------------------------------------------------------------- policyCost

// The power method from the policy's values stops on the span (8 sweeps at
// 0.01 here), returns the last sweep and records the gain in the policy,
// whose actions and values stay as they were.
TEST(AveragePolicyCost, PowerMethodRecordsTheGain) {
  modelBundle b = mixingModel();
  averagePtr model = modelOn<averageMDP>(b, "min");
  auto policy = makeSolution({0, 0}, {0.0, 0.0});
  EXPECT_EQ(averageLineOf(policy.get()), "");
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(model->policyCost(policy.get(), 0.01, 1000)); });
  EXPECT_EQ(out, "# Power method Done. With 8 iterations and  final distance: 0.0078125 average value 0.5\n");
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(std::vector<double>(cost.get(), cost.get() + 2), mixingIterate(8));
  EXPECT_EQ(policy->getAvgCost(), 0.5);
  EXPECT_EQ(averageLineOf(policy.get()), std::string(kAverageLine) + "  0.500000\n");
  EXPECT_EQ(valuesOf(policy.get(), 2), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(actionsOf(policy.get(), 2), (std::vector<int>{0, 0}));
}

// The policy's own values are the start: from V_3, maxIter 2 allows two
// sweeps, to V_5, whose change has span 1/16.
TEST(AveragePolicyCost, StartsFromThePolicyValues) {
  modelBundle b = mixingModel();
  averagePtr model = modelOn<averageMDP>(b, "min");
  auto policy = makeSolution({0, 0}, mixingIterate(3));
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(model->policyCost(policy.get(), 0.0, 2)); });
  EXPECT_EQ(out, "# Power method Done. With 2 iterations and  final distance: 0.0625 average value 0.5\n");
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(std::vector<double>(cost.get(), cost.get() + 2), mixingIterate(5));
}

// ------------------------------------------------------- chain and errors

TEST(AverageGetChain, RowsOfTheChosenMatrices) {
  modelBundle b = mixingModel();
  averagePtr model = modelOn<averageMDP>(b, "min");
  auto policy = makeSolution({1, 0}, {0.0, 0.0});
  std::unique_ptr<sparseMatrix> chain(model->getChain(policy.get()));
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->getEntry(0, 0), 0.25);
  EXPECT_EQ(chain->getEntry(0, 1), 0.75);
  EXPECT_EQ(chain->getEntry(1, 0), 0.25);
  EXPECT_EQ(chain->getEntry(1, 1), 0.75);
}

// Policies that do not cover the model are refused; actions outside the
// slots throw; the policy is left untouched in both cases.
TEST(AveragePolicyArguments, UnusablePolicies) {
  modelBundle b = mixingModel();
  averagePtr model = modelOn<averageMDP>(b, "min");
  auto tooSmall = makeSolution({0}, {0.0});
  feedbackSolutionMDP actionsOnly;
  actionsOnly.setSize(2);
  actionsOnly.setAction(static_cast<int*>(calloc(2, sizeof(int))));
  std::string err = captureStderr([&] {
    EXPECT_EQ(model->policyCost(tooSmall.get(), 0.1, 10), nullptr);
    EXPECT_EQ(model->policyCost(&actionsOnly, 0.1, 10), nullptr);
    EXPECT_EQ(model->getChain(tooSmall.get()), nullptr);
  });
  EXPECT_EQ(err,
            "Error in averageMDP::policyCost: the given solution covers 1 states, the model has 2. Nothing returned.\n"
            "Error in averageMDP::policyCost: the given solution has no value array. Nothing returned.\n"
            "Error in averageMDP::getChain: the given solution covers 1 states, the model has 2. Nothing returned.\n");
  EXPECT_EQ(tooSmall->getAvgCost(), 0.0);

  for (int bad : {2, -1}) {
    auto policy = makeSolution({0, bad}, {0.0, 0.0});
    EXPECT_THROW(model->policyCost(policy.get(), 0.1, 10), std::out_of_range);
    EXPECT_THROW(model->getChain(policy.get()), std::out_of_range);
    EXPECT_EQ(policy->getAvgCost(), 0.0);
  }
}

// --------------------------------------------------------------- cross-check

class AverageCrossCheck : public testing::TestWithParam<undiscountedCase> {};

TEST_P(AverageCrossCheck, MatchesThePlainAlgorithmsBitForBit) {
  const undiscountedCase& c = GetParam();
  modelBundle b = randomBundle(c);
  averagePtr model = modelOn<averageMDP>(b, c.rule);
  const plainUndiscounted plain{b, std::string(c.rule) == "min", true};
  const int n = plain.n();

  expectPlainValueIteration(*model, plain, c.maxIter);

  solutionPtr sol;
  for (int r : {0, 4}) {
    SCOPED_TRACE(r);
    model->changeIndex(r);
    std::string out = captureStdout([&] { sol.reset(model->relativeValueIteration(1e-10, c.maxIter)); });
    const undiscountedRun ref = plain.relative(1e-10, c.maxIter, r);
    expectPlainRun(sol.get(), ref, n);
    EXPECT_EQ(out, doneLine("# Relative Value Iteration", ref.k, ref.dist));
  }

  for (bool byIndex : {false, true}) {
    if (byIndex && c.reversedStates) continue;  // refused: first index is not 0
    SCOPED_TRACE(byIndex ? "policyIterationModifiedAA" : "policyIterationModified");
    std::string out = captureStdout([&] {
      sol.reset(byIndex ? model->policyIterationModifiedAA(1e-10, c.maxIter, 1e-3, c.maxInIter)
                        : model->policyIterationModified(1e-10, c.maxIter, 1e-3, c.maxInIter));
    });
    const undiscountedRun ref = plain.policyIteration(1e-10, c.maxIter, 1e-3, c.maxInIter, byIndex);
    expectPlainRun(sol.get(), ref, n);
    EXPECT_EQ(out, doneLine("# policy Iteration Modified", ref.k, ref.dist));
  }

  expectPlainPolicyCostAndChain(*model, b, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Models, AverageCrossCheck,
    testing::Values(undiscountedCase{"BoxMin", false, "min", 1000, 5, 21},
                    undiscountedCase{"BoxMax", false, "max", 1000, 2, 22},
                    undiscountedCase{"BoxMaxStoppedEarly", false, "max", 3, 7, 23},
                    undiscountedCase{"ReversedWalkMin", true, "min", 1000, 3, 24}),
    caseName);

}  // namespace
