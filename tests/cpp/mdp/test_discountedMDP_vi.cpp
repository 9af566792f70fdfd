// discountedMDP: construction, dump and the three value-iteration solvers.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/discountedMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/solverResults.h"
#include "sets/zelvaneInterval.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/solutionMDP.h"

namespace {

// The rule "min" on the two-state model converges geometrically with ratio
// 1/2: sweep k of Jacobi iteration gives V = (2 - 2^(1-k), 1 - 2^(1-k)) and
// distance 2^(1-k) (k >= 2). With epsilon = 0.01, theta = 0.005, first met
// at k = 9.
TEST(DiscountedValueIteration, TwoStateMinIsExact) {
  modelBundle b = twoStateModel("min");
  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(b->valueIteration(0.01, 1000)); });
  EXPECT_EQ(out, "# Value Iteration Done 9 iterations. Final distance = 3.906250e-03\n");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{2.0 - 1.0 / 256, 1.0 - 1.0 / 256}));
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 1}));
}

// Gauss-Seidel: state 1 already sees the new value of state 0, so after
// sweep k V = (2 - 2^(1-k), 1 - 2^-k), and the largest change is 2^(1-k).
TEST(DiscountedValueIteration, TwoStateGaussSeidelIsExact) {
  modelBundle b = twoStateModel("min");
  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(b->valueIterationGS(0.01, 1000)); });
  EXPECT_EQ(out, "# Value Iteration GS Done 9 iterations. Final distance = 3.906250e-03\n");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{2.0 - 1.0 / 256, 1.0 - 1.0 / 512}));
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 1}));
}

// Maximising: values within epsilon/2 of V* = (5, 6), policy (1, 0). Any
// rule text but "min" maximises, "Min" included.
TEST(DiscountedValueIteration, MaximisingRules) {
  for (const char* rule : {"max", "Min", "MAX"}) {
    SCOPED_TRACE(rule);
    modelBundle b = twoStateModel(rule);
    const double eps = 1e-6;
    solutionPtr vi, gs;
    captureStdout([&] {
      vi.reset(b->valueIteration(eps, 10000));
      gs.reset(b->valueIterationGS(eps, 10000));
    });
    for (feedbackSolutionMDP* sol : {vi.get(), gs.get()}) {
      ASSERT_NE(sol, nullptr);
      EXPECT_NEAR(sol->getValueIndex(0), 5.0, eps / 2);
      EXPECT_NEAR(sol->getValueIndex(1), 6.0, eps / 2);
      EXPECT_EQ(actionsOf(sol, 2), (std::vector<int>{1, 0}));
    }
  }
}

// Cases where a single sweep runs: maxIter 0 or 1, or beta = 0 (infinite
// threshold). From zero, Jacobi gives the best one-stage rewards; in
// Gauss-Seidel state 1 already sees state 0's new value (times beta).
struct oneSweepCase {
  const char* name;
  bool gaussSeidel;
  double beta;
  int maxIter;
  std::vector<double> values;
  const char* message;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const oneSweepCase& c, std::ostream* os) { *os << c.name; }

class DiscountedOneSweep : public testing::TestWithParam<oneSweepCase> {};

TEST_P(DiscountedOneSweep, RunsExactlyOneSweep) {
  const oneSweepCase& c = GetParam();
  modelBundle b = twoStateModel("min", c.beta);
  solutionPtr sol;
  std::string out = captureStdout([&] {
    sol.reset(c.gaussSeidel ? b->valueIterationGS(1e-9, c.maxIter)
                            : b->valueIteration(1e-9, c.maxIter));
  });
  EXPECT_EQ(out, c.message);
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), c.values);
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 1}));
}

const char kVI1[] = "# Value Iteration Done 1 iterations. Final distance = 1.000000e+00\n";
const char kGS1[] = "# Value Iteration GS Done 1 iterations. Final distance = 1.000000e+00\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscountedOneSweep,
    testing::Values(oneSweepCase{"JacobiMaxIter0", false, 0.5, 0, {1.0, 0.0}, kVI1},
                    oneSweepCase{"JacobiMaxIter1", false, 0.5, 1, {1.0, 0.0}, kVI1},
                    oneSweepCase{"JacobiBeta0", false, 0.0, 1000, {1.0, 0.0}, kVI1},
                    oneSweepCase{"GaussSeidelMaxIter0", true, 0.5, 0, {1.0, 0.5}, kGS1},
                    oneSweepCase{"GaussSeidelMaxIter1", true, 0.5, 1, {1.0, 0.5}, kGS1},
                    oneSweepCase{"GaussSeidelBeta0", true, 0.0, 1000, {1.0, 0.0}, kGS1}),
    [](const testing::TestParamInfo<oneSweepCase>& info) { return info.param.name; });

// Two identical actions: every state records the first action of the
// action walk. With an action set whose walk meets index 1 first, that is
// action 1 for value iteration; Gauss-Seidel reads actions a0, a0+1 by
// index from the first one (a0 = 1 here), so it reaches past the slots.
TEST(DiscountedValueIteration, TiesKeepTheFirstActionOfTheWalk) {
  for (const char* rule : {"min", "max"}) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(rule) + (reversed ? " reversed" : " interval"));
      modelBundle b;
      b.states.reset(new zelvaneInterval(0, 1));
      b.actions.reset(reversed ? new reversedInterval(0, 1) : new zelvaneInterval(0, 1));
      b.reward.reset(new sparseMatrix(2, 2));
      for (int a = 0; a < 2; a++) {
        b.trans.emplace_back(new sparseMatrix(2));
        b.trans[a]->setEntry(0, 1, 1.0);
        b.trans[a]->setEntry(1, 0, 1.0);
        b.reward->setEntry(0, a, 1.0);
        b.reward->setEntry(1, a, 2.0);
      }
      b.build(rule, 0.5);
      const int first = reversed ? 1 : 0;
      solutionPtr vi;
      captureStdout([&] { vi.reset(b->valueIteration(1e-6, 100)); });
      ASSERT_NE(vi, nullptr);
      EXPECT_EQ(actionsOf(vi.get(), 2), (std::vector<int>{first, first}));
      if (reversed) {
        EXPECT_THROW(b->valueIterationGS(1e-6, 100), std::out_of_range);
      } else {
        solutionPtr gs;
        captureStdout([&] { gs.reset(b->valueIterationGS(1e-6, 100)); });
        ASSERT_NE(gs, nullptr);
        EXPECT_EQ(actionsOf(gs.get(), 2), (std::vector<int>{0, 0}));
      }
    }
  }
}

// A NaN value never wins, so a state whose every candidate is NaN keeps the
// starting extreme and the action chosen last in the call (here action 1,
// chosen in state 0 by the rule "max"): the choice is not reset per state.
TEST(DiscountedValueIteration, AllNaNStateInheritsThePreviousChoice) {
  modelBundle b = twoStateModel("max");
  b.reward->setEntry(1, 0, std::nan(""));
  b.reward->setEntry(1, 1, std::nan(""));
  solutionPtr vi, gs;
  captureStdout([&] {
    vi.reset(b->valueIteration(0.1, 1));
    gs.reset(b->valueIterationGS(0.1, 1));
  });
  for (feedbackSolutionMDP* sol : {vi.get(), gs.get()}) {
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(valuesOf(sol, 2), (std::vector<double>{2.0, -DBL_MAX}));
    EXPECT_EQ(actionsOf(sol, 2), (std::vector<int>{1, 1}));
  }
}

// A null start, or one that is not a feedback solution, is announced on
// std::cout and the run is the run from zero (only the final line differs).
TEST(DiscountedValueIteration, StartOfTheWrongTypeStartsFromZero) {
  solutionMDP notFeedback;
  for (solutionMDP* start : {static_cast<solutionMDP*>(nullptr), &notFeedback}) {
    modelBundle b = twoStateModel("max");
    solutionPtr plain, fromStart;
    captureStdout([&] { plain.reset(b->valueIteration(1e-4, 1000)); });
    std::string out = captureStdout([&] { fromStart.reset(b->valueIteration(1e-4, 1000, start)); });
    ASSERT_NE(fromStart, nullptr);
    const std::string head =
        "Value Iteration with dedicated initializing: Wrong type of policy\n"
        "Wrong type of policy : starting with 0\n"
        "# Value Iteration (with special initialization of value) Done ";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(valuesOf(fromStart.get(), 2), valuesOf(plain.get(), 2));
    EXPECT_EQ(actionsOf(fromStart.get(), 2), actionsOf(plain.get(), 2));
  }
}

// Starting at the fixed point, the first sweep changes nothing. The start
// solution is only read.
TEST(DiscountedValueIteration, StartAtTheFixedPointStopsAtOnce) {
  modelBundle b = twoStateModel("min");
  auto start = makeSolution({1, 1}, {2.0, 1.0});
  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(b->valueIteration(1e-9, 100, start.get())); });
  EXPECT_EQ(out, "# Value Iteration (with special initialization of value) Done 1 iterations. Final distance = 0.000000e+00\n");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(valuesOf(start.get(), 2), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(actionsOf(start.get(), 2), (std::vector<int>{1, 1}));
}

// A start that covers fewer states than the model, or has no values, is
// refused rather than read past its end.
TEST(DiscountedValueIteration, UnusableStartIsRefused) {
  modelBundle b = twoStateModel("min");
  auto tooSmall = makeSolution({0}, {1.0});
  feedbackSolutionMDP noValues;
  noValues.setSize(2);
  solutionMDP* result = nullptr;
  std::string err = captureStderr([&] {
    std::string out = captureStdout([&] { result = b->valueIteration(0.1, 10, tooSmall.get()); });
    EXPECT_EQ(out, "");
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(err, "Error in discountedMDP::valueIteration: the given solution covers 1 states, the model has 2. Nothing returned.\n");
  err = captureStderr([&] { result = b->valueIteration(0.1, 10, &noValues); });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(err, "Error in discountedMDP::valueIteration: the given solution has no value array. Nothing returned.\n");
}

// Gauss-Seidel addresses rows from the index of the first state; a state
// set whose first state is not index 0 would take it outside the vector.
TEST(DiscountedValueIteration, GaussSeidelRefusesAnOffsetStateSet) {
  modelBundle b = twoStateModel("min");
  std::unique_ptr<zelvaneSet> reversed(new reversedInterval(0, 1));
  discountedMDP model("min", reversed.get(), b.actions.get(), b.transPointers(),
                      b.reward.get(), 0.5);
  solutionMDP* result = nullptr;
  std::string err = captureStderr([&] { result = model.valueIterationGS(0.1, 10); });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(err, "Error in discountedMDP::valueIterationGS: the first state has index 1 instead of 0. No solution returned.\n");
}

// A model built without matrices cannot be solved until they are added.
TEST(DiscountedValueIteration, MissingMatricesGiveNoSolution) {
  modelBundle b = twoStateModel("min");
  discountedMDP model("min", b.states.get(), b.actions.get(), b.reward.get(), 0.5);
  std::string err = captureStderr([&] {
    EXPECT_EQ(model.valueIteration(0.1, 10), nullptr);
    EXPECT_EQ(model.valueIterationGS(0.1, 10), nullptr);
    EXPECT_EQ(model.policyIterationModified(0.1, 10, 0.1, 2), nullptr);
  });
  EXPECT_NE(err.find("Error in discountedMDP::valueIteration:"), std::string::npos);
  EXPECT_NE(err.find("Error in discountedMDP::valueIterationGS:"), std::string::npos);
  EXPECT_NE(err.find("Error in discountedMDP::policyIterationModified:"), std::string::npos);

  model.addMatrix(0, b.trans[0].get());
  model.addMatrix(1, b.trans[1].get());
  solutionPtr sol;
  captureStdout([&] { sol.reset(model.valueIteration(0.01, 1000)); });
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{2.0 - 1.0 / 256, 1.0 - 1.0 / 256}));
}

// The reward computed from per-action reward matrices: with rewards paid
// on the transition taken, the two-state model's one-stage rewards are
// those of the explicit reward matrix.
TEST(DiscountedMDPModel, RewardsFromPerActionMatrices) {
  modelBundle b = twoStateModel("min");
  sparseMatrix r0(2), r1(2);
  r0.setEntry(0, 0, 1.0);
  r0.setEntry(1, 1, 3.0);
  r1.setEntry(0, 1, 2.0);
  r1.setEntry(1, 0, 0.0);
  discountedMDP model("min", b.states.get(), b.actions.get(), b.transPointers(),
                      std::vector<sparseMatrix*>{&r0, &r1}, 0.5);
  solutionPtr a, c;
  captureStdout([&] {
    a.reset(model.valueIteration(0.01, 1000));
    c.reset(b->valueIteration(0.01, 1000));
  });
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(valuesOf(a.get(), 2), valuesOf(c.get(), 2));
  model.clearRew();
}

TEST(DiscountedMDPModel, WriteMDPAppendsTheCriterion) {
  modelBundle b = twoStateModel("min", 0.9);
  std::string out = captureStdout([&] { b->writeMDP(); });
  const std::string head = "#############################################\nwrite MDP\n";
  const std::string tail =
      "#############################################\n"
      "#############################################\n"
      "#############################################\n"
      "write Infinite Discounted MDP\n"
      "MDP Criteria : infinite discounted \n"
      "Discount factor: 0.900000\n";
  ASSERT_GE(out.size(), head.size() + tail.size());
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// ---------------------------------------------------------------------------
// Cross-check against value iteration written straight from its definition:
// walks with firstState/nextState/index, one-step values with
// evaluateValueState and getEntry, no shortcuts.

struct crossCase {
  const char* name;
  bool reversedStates;  // a walk that is not the index order
  const char* rule;
  double beta;
  double eps;
  int maxIter;
  unsigned seed;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const crossCase& c, std::ostream* os) { *os << c.name; }

class DiscountedValueIterationCrossCheck : public testing::TestWithParam<crossCase> {};

TEST_P(DiscountedValueIterationCrossCheck, MatchesThePlainAlgorithmBitForBit) {
  const crossCase& c = GetParam();
  modelBundle b = randomModel(c.reversedStates ? new reversedInterval(0, 5) : smallBox(),
                              c.rule, c.beta, c.seed);
  plainModel plain{b, std::string(c.rule) == "min", c.beta};
  const int n = plain.n();

  solutionPtr vi;
  std::string out = captureStdout([&] { vi.reset(b->valueIteration(c.eps, c.maxIter)); });
  plainRun ref = plain.jacobi(c.eps, c.maxIter);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(valuesOf(vi.get(), n), ref.values);
  EXPECT_EQ(actionsOf(vi.get(), n), ref.actions);
  EXPECT_EQ(out, doneLine("# Value Iteration", ref.k, ref.dist));
  EXPECT_GT(ref.k, 3);

  if (c.reversedStates) return;  // Gauss-Seidel needs the first state at index 0
  solutionPtr gs;
  out = captureStdout([&] { gs.reset(b->valueIterationGS(c.eps, c.maxIter)); });
  ref = plain.gaussSeidel(c.eps, c.maxIter);
  ASSERT_NE(gs, nullptr);
  EXPECT_EQ(valuesOf(gs.get(), n), ref.values);
  EXPECT_EQ(actionsOf(gs.get(), n), ref.actions);
  EXPECT_EQ(out, doneLine("# Value Iteration GS", ref.k, ref.dist));
}

INSTANTIATE_TEST_SUITE_P(
    Models, DiscountedValueIterationCrossCheck,
    testing::Values(crossCase{"BoxMin", false, "min", 0.9, 1e-8, 100000, 1},
                    crossCase{"BoxMax", false, "max", 0.9, 1e-8, 100000, 2},
                    crossCase{"BoxMaxStoppedEarly", false, "max", 0.95, 1e-12, 7, 3},
                    crossCase{"ReversedWalkMin", true, "min", 0.8, 1e-8, 100000, 4}),
    [](const testing::TestParamInfo<crossCase>& info) { return info.param.name; });

}  // namespace
