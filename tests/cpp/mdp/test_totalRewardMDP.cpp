// totalRewardMDP: value iteration, modified policy iteration, the power
// method, the induced chain and the dump.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/discountedModels.h"
#include "mdp/totalRewardMDP.h"
#include "mdp/undiscountedModels.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/solutionMDP.h"

namespace {

using totalPtr = std::unique_ptr<totalRewardMDP>;

// ------------------------------------------------------------ valueIteration

// The absorbing model reaches its fixed point in two sweeps under "min"
// (values growing from 0 to V* = (2, 1, 0)); epsilon = 0 needs a sweep
// that changes nothing. Under "max" state 0 ties at 3 in the second sweep
// and keeps action 0, the first met. No gain, no average-cost line.
TEST(TotalValueIteration, AbsorbingModelReachesTheTotalReward) {
  struct {
    const char* rule;
    int sweeps;
    std::vector<double> values;
    std::vector<int> actions;
  } cases[] = {{"min", 3, {2.0, 1.0, 0.0}, {0, 0, 0}}, {"max", 2, {3.0, 2.0, 0.0}, {0, 1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    modelBundle b = absorbingModel();
    totalPtr model = modelOn<totalRewardMDP>(b, c.rule);
    solutionPtr sol;
    std::string out = captureStdout([&] { sol.reset(model->valueIteration(0.0, 100)); });
    EXPECT_EQ(out, doneLine("# Value Iteration", c.sweeps, 0.0));
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(valuesOf(sol.get(), 3), c.values);
    EXPECT_EQ(actionsOf(sol.get(), 3), c.actions);
    EXPECT_EQ(sol->getAvgCost(), 0.0);
    std::string listing = captureStdout([&] { sol->writeSolution(); });
    EXPECT_EQ(listing.find("# Average Cost"), std::string::npos);
  }
}

// One state looping with reward c: the values grow by c at every sweep and
// the distance stays |c|, so only maxIter ends the run (one sweep at least).
TEST(TotalValueIteration, EndlessGrowthStopsAtMaxIter) {
  struct {
    const char* rule;
    double c;
    int maxIter;
    int sweeps;
  } cases[] = {{"max", 2.5, 5, 5}, {"min", -2.5, 5, 5}, {"min", -2.5, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    modelBundle b = loopModel({c.c, 0.0});
    totalPtr model = modelOn<totalRewardMDP>(b, c.rule);
    solutionPtr sol;
    std::string out = captureStdout([&] { sol.reset(model->valueIteration(1.0, c.maxIter)); });
    EXPECT_EQ(out, doneLine("# Value Iteration", c.sweeps, 2.5));
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(sol->getValueIndex(0), c.c * c.sweeps);
    EXPECT_EQ(sol->getActionIndex(0), 0);
  }
}

// ------------------------------------------------ modified policy iteration

// On the absorbing model under "min": the first improvement gives
// (1, 1, 0) at distance 1; evaluating policy (0, 0, 0) reaches (2, 1, 0)
// after one sweep (change 1) and stays there (change 0). The second
// improvement then changes nothing. With maxIter 1 the zero vector comes
// back with the policy greedy for it.
TEST(TotalPolicyIteration, OuterAndInnerLoops) {
  struct {
    const char* name;
    const char* rule;
    double epsilon;
    int maxIter;
    int maxInIter;
    int outer;
    double dist;
    std::vector<double> values;
    std::vector<int> actions;
  } cases[] = {
      {"converges", "min", 0.5, 10, 10, 2, 0.0, {2.0, 1.0, 0.0}, {0, 0, 0}},
      {"maxIter1OneSweep", "min", 0.5, 1, 1, 1, 1.0, {0.0, 0.0, 0.0}, {0, 0, 0}},
      {"maxIter1Sweeps", "min", 0.5, 1, 5, 1, 0.0, {0.0, 0.0, 0.0}, {0, 0, 0}},
      {"maxIter1Max", "max", 0.5, 1, 1, 1, 0.0, {0.0, 0.0, 0.0}, {1, 1, 0}},
      // d < epsilon is strict: with epsilon 0 the fixed point is no stop,
      // and the input of the third improvement is returned.
      {"epsilonZero", "min", 0.0, 3, 10, 3, 0.0, {2.0, 1.0, 0.0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modelBundle b = absorbingModel();
    totalPtr model = modelOn<totalRewardMDP>(b, c.rule);
    solutionPtr sol;
    std::string out = captureStdout([&] { sol.reset(model->policyIterationModified(c.epsilon, c.maxIter, 0.0, c.maxInIter)); });
    EXPECT_EQ(out, doneLine("# value Iteration Modified", c.outer, c.dist));
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(valuesOf(sol.get(), 3), c.values);
    EXPECT_EQ(actionsOf(sol.get(), 3), c.actions);
    EXPECT_EQ(sol->getAvgCost(), 0.0);
  }
}

// ---------------------------------------------------------------- policyCost

// The span, not the largest change, stops the power method: on the mixing
// model the values grow without bound, yet the span of the change halves
// at every sweep (8 sweeps at 0.01). The policy is not modified.
TEST(TotalPolicyCost, SpanStopsThePowerMethod) {
  modelBundle b = mixingModel();
  totalPtr model = modelOn<totalRewardMDP>(b, "min");
  auto policy = makeSolution({0, 0}, {0.0, 0.0});
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(model->policyCost(policy.get(), 0.01, 1000)); });
  EXPECT_EQ(out, "# Power method Done. With 8 iterations and  final distance: 0.0078125\n");
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(std::vector<double>(cost.get(), cost.get() + 2), mixingIterate(8));
  EXPECT_EQ(policy->getAvgCost(), 0.0);
  EXPECT_EQ(valuesOf(policy.get(), 2), (std::vector<double>{0.0, 0.0}));
  std::string listing = captureStdout([&] { policy->writeSolution(); });
  EXPECT_EQ(listing.find("# Average Cost"), std::string::npos);
}

// One state: the span of a one-entry change is 0, whatever the reward, so
// the first sweep ends the evaluation.
TEST(TotalPolicyCost, SingleStateStopsAfterOneSweep) {
  modelBundle b = loopModel({4.0, -3.0});
  totalPtr model = modelOn<totalRewardMDP>(b, "max");
  auto policy = makeSolution({1}, {10.0});
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(model->policyCost(policy.get(), 0.0, 100)); });
  EXPECT_EQ(out, "# Power method Done. With 1 iterations and  final distance: 0\n");
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(cost.get()[0], 7.0);
}

// ------------------------------------------------------- chain and errors

TEST(TotalGetChain, RowsOfTheChosenMatrices) {
  modelBundle b = absorbingModel();
  totalPtr model = modelOn<totalRewardMDP>(b, "min");
  const struct {
    std::vector<int> actions;
    std::vector<int> destinations;
  } cases[] = {{{0, 1, 0}, {1, 2, 2}}, {{1, 0, 1}, {2, 2, 2}}};
  for (const auto& c : cases) {
    auto policy = makeSolution(c.actions, {0.0, 0.0, 0.0});
    std::unique_ptr<sparseMatrix> chain(model->getChain(policy.get()));
    ASSERT_NE(chain, nullptr);
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(chain->getNbElts(i), 1);
      EXPECT_EQ(chain->getCol(i, 0), c.destinations[i]);
      EXPECT_EQ(chain->getEntryByCol(i, 0), 1.0);
    }
  }
}

TEST(TotalPolicyArguments, UnusablePolicies) {
  modelBundle b = absorbingModel();
  totalPtr model = modelOn<totalRewardMDP>(b, "min");
  auto tooSmall = makeSolution({0, 0}, {0.0, 0.0});
  feedbackSolutionMDP empty;
  empty.setSize(3);
  std::string err = captureStderr([&] {
    EXPECT_EQ(model->policyCost(tooSmall.get(), 0.1, 10), nullptr);
    EXPECT_EQ(model->getChain(&empty), nullptr);
  });
  EXPECT_EQ(err,
            "Error in totalRewardMDP::policyCost: the given solution covers 2 states, the model has 3. Nothing returned.\n"
            "Error in totalRewardMDP::getChain: the given solution has no action array. Nothing returned.\n");

  auto outside = makeSolution({0, 0, 2}, {0.0, 0.0, 0.0});
  EXPECT_THROW(model->policyCost(outside.get(), 0.1, 10), std::out_of_range);
  EXPECT_THROW(model->getChain(outside.get()), std::out_of_range);
}

// --------------------------------------------------------------- cross-check

class TotalCrossCheck : public testing::TestWithParam<undiscountedCase> {};

TEST_P(TotalCrossCheck, MatchesThePlainAlgorithmsBitForBit) {
  const undiscountedCase& c = GetParam();
  modelBundle b = randomBundle(c);
  totalPtr model = modelOn<totalRewardMDP>(b, c.rule);
  const plainUndiscounted plain{b, std::string(c.rule) == "min", false};
  const int n = plain.n();

  expectPlainValueIteration(*model, plain, c.maxIter);

  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(model->policyIterationModified(1e-10, c.maxIter, 1e-3, c.maxInIter)); });
  const undiscountedRun ref = plain.policyIteration(1e-10, c.maxIter, 1e-3, c.maxInIter, false);
  expectPlainRun(sol.get(), ref, n);
  EXPECT_EQ(out, doneLine("# value Iteration Modified", ref.k, ref.dist));

  expectPlainPolicyCostAndChain(*model, b, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Models, TotalCrossCheck,
    testing::Values(undiscountedCase{"BoxMin", false, "min", 1000, 5, 31},
                    undiscountedCase{"BoxMax", false, "max", 1000, 2, 32},
                    undiscountedCase{"BoxMinStoppedEarly", false, "min", 3, 4, 33},
                    undiscountedCase{"ReversedWalkMax", true, "max", 1000, 3, 34}),
    caseName);

}  // namespace
