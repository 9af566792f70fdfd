// discountedMDP: modified policy iteration, policy evaluation, Q-function
// and induced chain.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/discountedMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/solverResults.h"
#include "sets/zelvaneInterval.h"
#include "solutions/feedbackQValueMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/solutionMDP.h"

namespace {

using cells = std::vector<std::pair<int, double>>;

// Stored entries of row i, in order.
cells rowOf(sparseMatrix* m, int i) {
  cells r;
  for (int k = 0; k < m->getNbElts(i); k++) r.push_back({m->getCol(i, k), m->getEntryByCol(i, k)});
  return r;
}

TEST(DiscountedPolicyIteration, UnavailableSolversReturnNullSilently) {
  modelBundle b = twoStateModel("min");
  std::string err;
  std::string out = captureStdout([&] {
    err = captureStderr([&] {
      EXPECT_EQ(b->policyIteration(10), nullptr);
      EXPECT_EQ(b->policyIteration(-1), nullptr);
      EXPECT_EQ(b->policyIterationModifiedGS(0.1, 10, 0.1, 2), nullptr);
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// On the two-state "min" model the standard vector is (6, 6); the first
// improvement chooses (0, 1), whose value is (2, 1). Its evaluation from
// (4, 3) halves the distance to (2, 1) at every sweep, so after p passes
// (2p sweeps) the values are (2 + 2^(1-2p), 1 + 2^(1-2p)). With maxIter 2
// those evaluated values are what the second iteration starts from, hence
// what comes back; the final distance is that of the second evaluation.
struct innerCase {
  const char* name;
  int maxInIter;
  double delta;
  double value0;
  const char* message;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const innerCase& c, std::ostream* os) { *os << c.name; }

class DiscountedInnerIterations : public testing::TestWithParam<innerCase> {};

TEST_P(DiscountedInnerIterations, PassesOfTwoSweeps) {
  const innerCase& c = GetParam();
  modelBundle b = twoStateModel("min");
  solutionPtr sol;
  std::string out = captureStdout([&] {
    sol.reset(b->policyIterationModified(1e-9, 2, c.delta, c.maxInIter));
  });
  EXPECT_EQ(out, c.message);
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{c.value0, c.value0 - 1.0}));
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 1}));
}

const char kOnePass[] = "#Value Iteration Modified  Done 2 iterations. Final distance = 6.250000e-02\n";
const char kTwoPasses[] = "#Value Iteration Modified  Done 2 iterations. Final distance = 3.906250e-03\n";
const char kThreePasses[] = "#Value Iteration Modified  Done 2 iterations. Final distance = 2.441406e-04\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscountedInnerIterations,
    testing::Values(innerCase{"MaxInIter0", 0, 1e-12, 2.5, kOnePass},
                    innerCase{"MaxInIter1", 1, 1e-12, 2.5, kOnePass},
                    innerCase{"MaxInIter2", 2, 1e-12, 2.5, kOnePass},
                    innerCase{"MaxInIter4", 4, 1e-12, 2.125, kTwoPasses},
                    innerCase{"MaxInIter5", 5, 1e-12, 2.03125, kThreePasses},
                    innerCase{"LargeDeltaStopsAfterOnePass", 5, 1.0, 2.5, kOnePass}),
    [](const testing::TestParamInfo<innerCase>& info) { return info.param.name; });

// With a single outer iteration the values are the standard starting
// vector (worst reward / (1 - beta)) and the policy is greedy against it.
TEST(DiscountedPolicyIteration, MaxIterOneReturnsTheStandardVector) {
  struct {
    const char* rule;
    std::vector<double> values;
    std::vector<int> actions;
  } cases[] = {{"min", {6.0, 6.0}, {0, 1}}, {"max", {0.0, 0.0}, {1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    for (int maxIter : {0, 1}) {
      modelBundle b = twoStateModel(c.rule);
      solutionPtr sol;
      std::string out = captureStdout([&] { sol.reset(b->policyIterationModified(1e-9, maxIter, 1e-12, 2)); });
      ASSERT_NE(sol, nullptr);
      EXPECT_EQ(out.substr(0, 45), "#Value Iteration Modified  Done 1 iterations.");
      EXPECT_EQ(valuesOf(sol.get(), 2), c.values);
      EXPECT_EQ(actionsOf(sol.get(), 2), c.actions);
    }
  }
}

// The outer loop ends on convergence only when the improvement moves the
// values strictly less than the threshold: from the fixed point that is
// at once for epsilon > 0, never for epsilon = 0.
TEST(DiscountedPolicyIteration, ConvergesStrictlyBelowTheThreshold) {
  modelBundle b = twoStateModel("min");
  auto start = makeSolution({1, 0}, {2.0, 1.0});
  solutionPtr sol;
  std::string out = captureStdout([&] { sol.reset(b->policyIterationModified(1e-6, 50, 1e-6, 4, start.get())); });
  EXPECT_EQ(out, "#Value Iteration Modified (with specific initial value) Done 1 iterations. Final distance = 0.000000e+00\n");
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(actionsOf(sol.get(), 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(actionsOf(start.get(), 2), (std::vector<int>{1, 0}));

  out = captureStdout([&] { sol.reset(b->policyIterationModified(0.0, 3, 1e-6, 4, start.get())); });
  EXPECT_EQ(out, "#Value Iteration Modified (with specific initial value) Done 3 iterations. Final distance = 0.000000e+00\n");
  EXPECT_EQ(valuesOf(sol.get(), 2), (std::vector<double>{2.0, 1.0}));
}

TEST(DiscountedPolicyIteration, ConvergesToTheOptimum) {
  for (const char* rule : {"min", "max"}) {
    SCOPED_TRACE(rule);
    modelBundle b = twoStateModel(rule);
    solutionPtr sol;
    std::string out = captureStdout([&] { sol.reset(b->policyIterationModified(1e-6, 100, 1e-9, 10)); });
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(out.substr(0, 32), "#Value Iteration Modified  Done ");
    const bool isMin = std::string(rule) == "min";
    EXPECT_NEAR(sol->getValueIndex(0), isMin ? 2.0 : 5.0, 1e-6);
    EXPECT_NEAR(sol->getValueIndex(1), isMin ? 1.0 : 6.0, 1e-6);
    EXPECT_EQ(actionsOf(sol.get(), 2), isMin ? (std::vector<int>{0, 1}) : (std::vector<int>{1, 0}));
  }
}

// A null start or one of another type is announced and replaced by the
// standard vector: same run as without a start, other final line.
TEST(DiscountedPolicyIteration, StartOfTheWrongTypeUsesTheStandardVector) {
  solutionMDP notFeedback;
  for (solutionMDP* start : {static_cast<solutionMDP*>(nullptr), &notFeedback}) {
    modelBundle b = twoStateModel("min");
    solutionPtr plain, fromStart;
    captureStdout([&] { plain.reset(b->policyIterationModified(1e-4, 5, 1e-3, 3)); });
    std::string out = captureStdout([&] { fromStart.reset(b->policyIterationModified(1e-4, 5, 1e-3, 3, start)); });
    ASSERT_NE(fromStart, nullptr);
    const std::string head =
        "Value Iteration with dedicated initializing: Wrong type of policy\n"
        "Wrong type of policy : starting with standard value\n"
        "#Value Iteration Modified (with specific initial value) Done ";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(valuesOf(fromStart.get(), 2), valuesOf(plain.get(), 2));
    EXPECT_EQ(actionsOf(fromStart.get(), 2), actionsOf(plain.get(), 2));
  }
}

TEST(DiscountedPolicyIteration, TooSmallStartIsRefused) {
  modelBundle b = twoStateModel("min");
  auto start = makeSolution({0}, {1.0});
  solutionMDP* result = nullptr;
  std::string err = captureStderr([&] { result = b->policyIterationModified(0.1, 5, 0.1, 2, start.get()); });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(err, "Error in discountedMDP::policyIterationModified: the given solution covers 1 states, the model has 2. Nothing returned.\n");
}

// ---------------------------------------------------------------- policyCost

// Values that satisfy the policy's equations: one in-place sweep changes
// nothing, and the count includes the first step.
TEST(DiscountedPolicyCost, ExactValuesStopAfterOneSweep) {
  modelBundle b = twoStateModel("min");
  auto policy = makeSolution({0, 1}, {2.0, 1.0});
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(b->policyCost(policy.get(), 1e-9, 100)); });
  EXPECT_EQ(out, "# Cost policy Done 2 iterations. Final distance = 0.000000e+00\n");
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(arrayOf(cost.get(), 2), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(valuesOf(policy.get(), 2), (std::vector<double>{2.0, 1.0}));
}

// The by-index evaluation ignores the policy's values and starts from
// zero: first step (1, 0), then Gauss-Seidel sweeps halving the distance
// (0.75, 0.25, 0.125, ...); theta = 0.005 is first met at count 9.
TEST(DiscountedPolicyCost, ByIndexStartsFromZero) {
  modelBundle b = twoStateModel("min");
  auto policy = makeSolution({0, 1}, {2.0, 1.0});
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(b->policyCostbyIndex(policy.get(), 0.01, 100)); });
  EXPECT_EQ(out, "# Cost policy Done 9 iterations. Final distance = 3.906250e-03\n");
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(arrayOf(cost.get(), 2), (std::vector<double>{2.0 - 1.0 / 256, 1.0 - 1.0 / 512}));
}

// The count starts at 1 for the first step: maxIter up to 2 allows one
// sweep, each further unit one more.
TEST(DiscountedPolicyCost, MaxIterCountsTheFirstStep) {
  struct {
    int maxIter;
    const char* message;
    std::vector<double> values;
  } cases[] = {
      {0, "# Cost policy Done 2 iterations. Final distance = 7.500000e-01\n", {1.5, 0.75}},
      {1, "# Cost policy Done 2 iterations. Final distance = 7.500000e-01\n", {1.5, 0.75}},
      {2, "# Cost policy Done 2 iterations. Final distance = 7.500000e-01\n", {1.5, 0.75}},
      {3, "# Cost policy Done 3 iterations. Final distance = 2.500000e-01\n", {1.75, 0.875}},
  };
  modelBundle b = twoStateModel("min");
  auto policy = makeSolution({0, 1}, {0.0, 0.0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxIter);
    for (bool byIndex : {false, true}) {
      costArray cost;
      std::string out = captureStdout([&] {
        cost.reset(byIndex ? b->policyCostbyIndex(policy.get(), 1e-9, c.maxIter)
                           : b->policyCost(policy.get(), 1e-9, c.maxIter));
      });
      EXPECT_EQ(out, c.message);
      ASSERT_NE(cost, nullptr);
      EXPECT_EQ(arrayOf(cost.get(), 2), c.values);
    }
  }
}

// The by-index variant computes its threshold as eps * ((1 - beta) / (beta
// + beta)), the other as ((1 - beta) * eps) / (beta + beta); they can differ
// in the last bit. Here eps is chosen so that the first sweep's distance D
// equals the by-index threshold but exceeds the other: only the by-index
// evaluation stops after that sweep.
TEST(DiscountedPolicyCost, TheVariantsRoundTheirThresholdsDifferently) {
  const double beta = 0.8;
  modelBundle b = twoStateModel("min", beta);
  auto policy = makeSolution({0, 0}, {0.0, 0.0});
  // Both start at the rewards (1, 3); the first in-place sweep moves state 1
  // by the most, to 3 * beta + 3.
  const double D = std::fabs((0.0 + 3.0 * 1.0) * beta + 3.0 - 3.0);
  const double eps = D / ((1.0 - beta) / (beta + beta));
  ASSERT_EQ(eps * ((1.0 - beta) / (beta + beta)), D);
  ASSERT_LT(((1.0 - beta) * eps) / (beta + beta), D);
  costArray byIndex, byValue;
  std::string outIndex = captureStdout([&] { byIndex.reset(b->policyCostbyIndex(policy.get(), eps, 100)); });
  std::string outValue = captureStdout([&] { byValue.reset(b->policyCost(policy.get(), eps, 100)); });
  EXPECT_EQ(outIndex.substr(0, 29), "# Cost policy Done 2 iteratio");
  EXPECT_EQ(outValue.substr(0, 29), "# Cost policy Done 3 iteratio");
}

// A state set whose decoding disagrees with its indexing is reported for
// every index, and the evaluation goes on.
TEST(DiscountedPolicyCost, ByIndexReportsIndexTranslation) {
  modelBundle b = twoStateModel("min");
  std::unique_ptr<zelvaneSet> reversed(new reversedInterval(0, 1));
  discountedMDP model("min", reversed.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.5);
  auto policy = makeSolution({0, 1}, {0.0, 0.0});
  costArray cost;
  std::string out = captureStdout([&] { cost.reset(model.policyCostbyIndex(policy.get(), 0.01, 100)); });
  EXPECT_EQ(out,
            "Wrong index translation\nError\nWrong index translation\nError\n"
            "# Cost policy Done 9 iterations. Final distance = 3.906250e-03\n");
  ASSERT_NE(cost, nullptr);
}

// ------------------------------------------------------- Qfunction, getChain

TEST(DiscountedQfunction, OneStepValuesAgainstTheSolution) {
  modelBundle b = twoStateModel("min");
  auto sol = makeSolution({0, 0}, {2.0, 1.0});
  std::unique_ptr<feedbackQValueMDP> table;
  std::string out = captureStdout([&] { table.reset(b->Qfunction(sol.get())); });
  EXPECT_EQ(out, "");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->getValueIndex(0, 0), 2.0);  // 1 + 0.5 * 2
  EXPECT_EQ(table->getValueIndex(0, 1), 2.5);  // 2 + 0.5 * 1
  EXPECT_EQ(table->getValueIndex(1, 0), 3.5);  // 3 + 0.5 * 1
  EXPECT_EQ(table->getValueIndex(1, 1), 1.0);  // 0 + 0.5 * 2
}

// Row i of the chain: the strictly positive cells of row i of the chosen
// matrix, by increasing column; duplicates are summed first, so a cell
// whose entries cancel or sum below zero is dropped, as are stored zeros
// and the negative diagonal of a rate matrix.
TEST(DiscountedGetChain, KeepsOnlyPositiveCellsInColumnOrder) {
  modelBundle b;
  b.states.reset(new zelvaneInterval(0, 2));
  b.actions.reset(new zelvaneInterval(0, 1));
  b.trans.emplace_back(new sparseMatrix(3));
  b.trans.emplace_back(new sparseMatrix(3));
  sparseMatrix& a0 = *b.trans[0];
  a0.setEntry(0, 2, 0.5);
  a0.setEntry(0, 0, -1.0);
  a0.setEntry(0, 1, 0.25);
  a0.setEntry(0, 1, 0.25);
  a0.setEntry(1, 0, 5.0);
  a0.setEntry(2, 2, -0.1);
  a0.setEntry(2, 0, 0.0);
  a0.setEntry(2, 2, 0.3);
  a0.setEntry(2, 1, 0.7);
  a0.setEntry(2, 1, -0.7);
  sparseMatrix& a1 = *b.trans[1];
  a1.setEntry(1, 2, 1.0);
  a1.setEntry(1, 1, -4.0);
  a1.setEntry(1, 0, 3.0);
  b.reward.reset(new sparseMatrix(3, 2));
  b.build("min", 0.5);

  auto policy = makeSolution({0, 1, 0}, {0.0, 0.0, 0.0});
  std::unique_ptr<sparseMatrix> chain;
  std::string out = captureStdout([&] { chain.reset(b->getChain(policy.get())); });
  EXPECT_EQ(out, "");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->origSize, 3);
  EXPECT_EQ(chain->destSize, 3);
  EXPECT_EQ(rowOf(chain.get(), 0), (cells{{1, 0.5}, {2, 0.5}}));
  EXPECT_EQ(rowOf(chain.get(), 1), (cells{{0, 3.0}, {2, 1.0}}));
  EXPECT_EQ(rowOf(chain.get(), 2), (cells{{2, (0.0 + -0.1) + 0.3}}));
}

// ------------------------------------------------------------------ errors

// The four operations that take a policy accept only a feedback solution.
TEST(DiscountedPolicyArguments, WrongTypeOfPolicy) {
  modelBundle b = twoStateModel("min");
  solutionMDP notFeedback;
  for (solutionMDP* p : {static_cast<solutionMDP*>(nullptr), &notFeedback}) {
    std::string out = captureStdout([&] {
      EXPECT_EQ(b->policyCost(p, 0.1, 10), nullptr);
      EXPECT_EQ(b->policyCostbyIndex(p, 0.1, 10), nullptr);
      EXPECT_EQ(b->Qfunction(p), nullptr);
      EXPECT_EQ(b->getChain(p), nullptr);
    });
    EXPECT_EQ(out, "Wrong type of policy\nWrong type of policy\nWrong type of policy\nWrong type of policy\n");
  }
}

// A policy that covers fewer states, or lacks the array an operation reads,
// is refused with a message on stderr.
TEST(DiscountedPolicyArguments, UnusablePolicies) {
  modelBundle b = twoStateModel("min");
  auto tooSmall = makeSolution({0}, {0.0});
  feedbackSolutionMDP empty;
  empty.setSize(2);
  feedbackSolutionMDP actionsOnly;
  actionsOnly.setSize(2);
  actionsOnly.setAction(static_cast<int*>(calloc(2, sizeof(int))));
  std::string err = captureStderr([&] {
    EXPECT_EQ(b->policyCost(tooSmall.get(), 0.1, 10), nullptr);
    EXPECT_EQ(b->policyCost(&empty, 0.1, 10), nullptr);
    EXPECT_EQ(b->policyCost(&actionsOnly, 0.1, 10), nullptr);
    EXPECT_EQ(b->policyCostbyIndex(&empty, 0.1, 10), nullptr);
    EXPECT_EQ(b->Qfunction(&actionsOnly), nullptr);
    EXPECT_EQ(b->getChain(tooSmall.get()), nullptr);
  });
  EXPECT_EQ(err,
            "Error in discountedMDP::policyCost: the given solution covers 1 states, the model has 2. Nothing returned.\n"
            "Error in discountedMDP::policyCost: the given solution has no action array. Nothing returned.\n"
            "Error in discountedMDP::policyCost: the given solution has no value array. Nothing returned.\n"
            "Error in discountedMDP::policyCostbyIndex: the given solution has no action array. Nothing returned.\n"
            "Error in discountedMDP::Qfunction: the given solution has no value array. Nothing returned.\n"
            "Error in discountedMDP::getChain: the given solution covers 1 states, the model has 2. Nothing returned.\n");

  // The by-index evaluation needs no values.
  costArray cost;
  captureStdout([&] { cost.reset(b->policyCostbyIndex(&actionsOnly, 0.1, 10)); });
  EXPECT_NE(cost, nullptr);
}

// An action index outside the transition slots surfaces as out_of_range.
TEST(DiscountedPolicyArguments, ActionOutsideTheSlotsThrows) {
  modelBundle b = twoStateModel("min");
  for (int bad : {2, -1}) {
    auto policy = makeSolution({0, bad}, {0.0, 0.0});
    EXPECT_THROW(b->policyCost(policy.get(), 0.1, 10), std::out_of_range);
    EXPECT_THROW(b->policyCostbyIndex(policy.get(), 0.1, 10), std::out_of_range);
    EXPECT_THROW(b->getChain(policy.get()), std::out_of_range);
  }
}

// --------------------------------------------------------------- cross-check

struct crossCase {
  const char* name;
  bool reversedStates;
  const char* rule;
  double beta;
  int maxIter;
  int maxInIter;
  unsigned seed;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const crossCase& c, std::ostream* os) { *os << c.name; }

class DiscountedPolicyCrossCheck : public testing::TestWithParam<crossCase> {};

TEST_P(DiscountedPolicyCrossCheck, MatchesThePlainAlgorithmsBitForBit) {
  const crossCase& c = GetParam();
  modelBundle b = randomModel(c.reversedStates ? new reversedInterval(0, 5) : smallBox(),
                              c.rule, c.beta, c.seed);
  plainModel plain{b, std::string(c.rule) == "min", c.beta};
  const int n = plain.n();

  // Modified policy iteration, from the standard vector and from a start.
  solutionPtr pi;
  std::string out = captureStdout([&] { pi.reset(b->policyIterationModified(1e-10, c.maxIter, 1e-6, c.maxInIter)); });
  plainRun ref = plain.modifiedPolicyIteration(1e-10, c.maxIter, 1e-6, c.maxInIter, nullptr);
  ASSERT_NE(pi, nullptr);
  EXPECT_EQ(valuesOf(pi.get(), n), ref.values);
  EXPECT_EQ(actionsOf(pi.get(), n), ref.actions);
  EXPECT_EQ(out, doneLine("#Value Iteration Modified ", ref.k, ref.dist));

  std::vector<double> startValues(n);
  for (int s = 0; s < n; s++) startValues[s] = 0.25 * s - 1.0;
  auto start = makeSolution(std::vector<int>(n, 0), startValues);
  out = captureStdout([&] { pi.reset(b->policyIterationModified(1e-10, c.maxIter, 1e-6, c.maxInIter, start.get())); });
  ref = plain.modifiedPolicyIteration(1e-10, c.maxIter, 1e-6, c.maxInIter, &startValues);
  EXPECT_EQ(valuesOf(pi.get(), n), ref.values);
  EXPECT_EQ(actionsOf(pi.get(), n), ref.actions);
  EXPECT_EQ(out, doneLine("#Value Iteration Modified (with specific initial value)", ref.k, ref.dist));

  // Evaluation of a policy that uses every action, from noisy values.
  std::vector<int> pol(n);
  std::vector<double> vals(n);
  for (int s = 0; s < n; s++) {
    pol[s] = (s * 7 + 1) % 3;
    vals[s] = ref.values[s] + 0.01 * s;
  }
  auto policy = makeSolution(pol, vals);
  for (bool byIndex : {false, true}) {
    SCOPED_TRACE(byIndex ? "policyCostbyIndex" : "policyCost");
    costArray cost;
    out = captureStdout([&] {
      cost.reset(byIndex ? b->policyCostbyIndex(policy.get(), 1e-9, 100000)
                         : b->policyCost(policy.get(), 1e-9, 100000));
    });
    plainRun refCost = plain.policyCost(pol, vals, 1e-9, 100000, byIndex);
    ASSERT_NE(cost, nullptr);
    EXPECT_EQ(arrayOf(cost.get(), n), refCost.values);
    if (!c.reversedStates) {  // a reversed set also reports index translation
      EXPECT_EQ(out, doneLine("# Cost policy", refCost.k, refCost.dist));
    }
  }

  // Q-function and induced chain.
  std::unique_ptr<feedbackQValueMDP> table(b->Qfunction(policy.get()));
  ASSERT_NE(table, nullptr);
  for (int s = 0; s < n; s++)
    for (int a = 0; a < 3; a++) EXPECT_EQ(table->getValueIndex(s, a), plain.q(s, a, vals.data()));

  std::unique_ptr<sparseMatrix> chain(b->getChain(policy.get()));
  std::unique_ptr<sparseMatrix> refChain = plain.chain(pol);
  ASSERT_NE(chain, nullptr);
  for (int i = 0; i < n; i++) EXPECT_EQ(rowOf(chain.get(), i), rowOf(refChain.get(), i)) << "row " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Models, DiscountedPolicyCrossCheck,
    testing::Values(crossCase{"BoxMin", false, "min", 0.9, 1000, 5, 11},
                    crossCase{"BoxMax", false, "max", 0.9, 1000, 2, 12},
                    crossCase{"BoxMaxStoppedEarly", false, "max", 0.95, 3, 7, 13},
                    crossCase{"ReversedWalkMin", true, "min", 0.8, 1000, 3, 14}),
    [](const testing::TestParamInfo<crossCase>& info) { return info.param.name; });

}  // namespace
