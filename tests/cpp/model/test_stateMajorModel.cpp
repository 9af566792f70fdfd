// The state-major model: its arrays (owned, appended by blocks, or viewed),
// its checks, and its solvers giving the per-action model's bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "mdp/discountedModels.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/solvers.h"
#include "model/stateMajorModel.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace {

using zelvane::certifiedMethod;
using zelvane::certifiedSettings;
using zelvane::modelCriterion;
using zelvane::modelFault;
using zelvane::stateMajorModel;
using solutionPtr = std::unique_ptr<feedbackSolutionMDP>;
using modelPtr = std::unique_ptr<stateMajorModel>;

// Same values (bit for bit) and actions.
void expectSameSolution(feedbackSolutionMDP* a, feedbackSolutionMDP* b, int n) {
  // Both pointers are checked first, so a solver that returned null fails here instead of crashing
  // the loop below.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int s = 0; s < n; s++) {
    // memcmp compares the eight bytes, so 0.0 against -0.0, or two NaNs with different payloads,
    // count as a mismatch where EXPECT_EQ on doubles would not.
    EXPECT_EQ(std::memcmp(&a->getValue()[s], &b->getValue()[s], sizeof(double)), 0) << "state " << s;
    EXPECT_EQ(a->getAction()[s], b->getAction()[s]) << "state " << s;
  }
}

// Random stochastic model of n states and three actions, per-action,
// drawn state by state (1 to 4 successors per row, duplicates possible).
modelBundle stochastic(int n, const std::string& rule, double beta, unsigned seed) {
  // All three actions share one reward matrix of n rows and three columns, one column per action.
  modelBundle b;
  b.states.reset(new zelvaneInterval(0, n - 1));
  b.actions.reset(new zelvaneInterval(0, 2));
  b.reward.reset(new sparseMatrix(n, 3));
  for (int a = 0; a < 3; a++) b.trans.emplace_back(new sparseMatrix(n));
  // A fixed seed makes the draw repeatable, so each test parameter always sees the same model.
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> next(0, n - 1), successors(1, 4);
  std::uniform_real_distribution<double> weight(0.05, 1.0), reward(-2.0, 5.0);
  std::vector<double> w;
  for (int i = 0; i < n; i++) {
    for (int a = 0; a < 3; a++) {
      // Each (state, action) row gets between 1 and 4 weights; successor columns are drawn
      // separately below, so two weights may land on the same column.
      w.resize(static_cast<size_t>(successors(gen)));
      double sum = 0.0;
      // The weights are summed as they are drawn, then each is divided by that sum, so the drawn
      // weights of a row add up to one.
      for (double& x : w) sum += (x = weight(gen));
      for (double x : w) b.trans[a]->setEntry(i, next(gen), x / sum);
      b.reward->setEntry(i, a, reward(gen));
    }
  }
  // build runs after every entry is set; the tests then solve through b.model.
  b.build(rule, beta);
  return b;
}

// The per-action model's solvers and the state-major copy's give the same
// bits (rows with duplicates, out-of-order columns and negative entries;
// rewards summed from duplicates), under both rules.
class SameBits : public ::testing::TestWithParam<std::string> {};

TEST_P(SameBits, ValueIterationGaussSeidelAndModifiedPolicyIteration) {
  // 40 states from the interval 0..39, discount 0.8, seed 7; the state-major copy is made from the
  // built per-action model.
  modelBundle b = randomModel(new zelvaneInterval(0, 39), GetParam(), 0.8, 7);
  modelPtr sm(stateMajorModel::fromModel(*b.model, "test"));
  ASSERT_NE(sm, nullptr);
  EXPECT_EQ(sm->nbStates(), 40);
  EXPECT_EQ(sm->nbActions(), 3);
  // check() yields a false result when it finds no fault, so a clean copy passes EXPECT_FALSE.
  EXPECT_FALSE(sm->check());
  // The per-action solvers print progress; it is captured and thrown away so that only the results
  // are compared.
  testing::internal::CaptureStdout();
  zelvane::solved<feedbackSolutionMDP> vi = zelvane::valueIteration(*b.model, 1e-9, 1000),
                                       gs = zelvane::valueIterationGS(*b.model, 1e-9, 1000),
                                       mpi = zelvane::policyIterationModified(*b.model, 1e-9, 100,
                                                                              1e-9, 20);
  testing::internal::GetCapturedStdout();
  zelvane::solved<feedbackSolutionMDP> vi2 = sm->valueIteration(1e-9, 1000),
                                       gs2 = sm->valueIterationGS(1e-9, 1000),
                                       mpi2 = sm->policyIterationModified(1e-9, 100, 1e-9, 20);
  // Each pair holds a per-action result and its state-major counterpart, and the iteration count,
  // final distance and convergence flag must match along with the bits.
  for (auto [one, two] : {std::make_pair(&vi, &vi2), std::make_pair(&gs, &gs2),
                          std::make_pair(&mpi, &mpi2)}) {
    expectSameSolution(one->solution.get(), two->solution.get(), 40);
    EXPECT_EQ(one->report.iterations, two->report.iterations);
    EXPECT_EQ(one->report.distance, two->report.distance);
    EXPECT_EQ(one->report.converged, two->report.converged);
  }
}

// 3000 states at discount 0.95 give the certified methods enough iterations for a difference in
// summation order to show in the bits.
TEST_P(SameBits, CertifiedMethods) {
  modelBundle b = stochastic(3000, GetParam(), 0.95, 11);
  modelPtr sm(stateMajorModel::fromModel(*b.model, "test"));
  ASSERT_NE(sm, nullptr);
  for (certifiedMethod method : {certifiedMethod::valueIteration, certifiedMethod::gaussSeidel,
                                 certifiedMethod::modifiedPolicyIteration,
                                 certifiedMethod::inexactPolicyIteration}) {
    certifiedSettings st;
    // One tolerance serves both the value stopping test and the policy test.
    st.epsilon = st.policyEpsilon = 1e-7;
    zelvane::certifiedSolved r1 = zelvane::certifiedSolve(*b.model, method, st);
    zelvane::certifiedSolved r2 = sm->certifiedSolve(method, st);
    const zelvane::certifiedReport& o1 = r1.report;
    const zelvane::certifiedReport& o2 = r2.report;
    expectSameSolution(r1.solution.get(), r2.solution.get(), 3000);
    // Only the state-major run is required to converge; the per-action run must agree with it on
    // iterations and sweeps.
    EXPECT_TRUE(o2.converged);
    EXPECT_EQ(o1.iterations, o2.iterations);
    EXPECT_EQ(o1.sweeps, o2.sweeps);
  }
}

TEST_P(SameBits, ThreadedCertifiedSweeps) {
  // Enough entries (over 2^18) for the certified sweeps to take threads.
  modelBundle b = stochastic(40000, GetParam(), 0.8, 12);
  modelPtr sm(stateMajorModel::fromModel(*b.model, "test"));
  ASSERT_NE(sm, nullptr);
  certifiedSettings st;
  st.epsilon = st.policyEpsilon = 1e-6;
  zelvane::certifiedSolved r1 = zelvane::certifiedSolve(*b.model, certifiedMethod::valueIteration, st);
  zelvane::solveOptions options;
  // Only the state-major side runs on two threads; matching the single-threaded per-action bits
  // shows that the split does not change the sums.
  options.threads = 2;
  zelvane::certifiedSolved r2 = sm->certifiedSolve(certifiedMethod::valueIteration, st, options);
  expectSameSolution(r1.solution.get(), r2.solution.get(), 40000);
  EXPECT_EQ(r1.report.iterations, r2.report.iterations);
}

// Backward induction on the state-major copy gives the per-action
// finite-horizon models' bits at every step, on one thread and on two
// (over 8192 states, so that both take a share of the sweeps).
TEST_P(SameBits, BackwardInduction) {
  // 9000 states is above the 8192 the comment above names, so both threads get part of the sweep;
  // H = 4 steps.
  const int n = 9000, H = 4;
  modelBundle b = stochastic(n, GetParam(), 0.8, 11);
  modelPtr sm(stateMajorModel::fromModel(*b.model, "test"));
  ASSERT_NE(sm, nullptr);
  // The undiscounted and discounted finite-horizon references are built on the same bundle, the
  // second with discount 0.7, the same value passed to backwardInduction below.
  finiteHorizonMDP plain(GetParam(), b.states.get(), b.actions.get(), b.transPointers(),
                         b.reward.get(), H);
  finiteHorizonDiscountedMDP weighted(GetParam(), b.states.get(), b.actions.get(),
                                      b.transPointers(), b.reward.get(), H, 0.7);
  for (bool discounted : {false, true}) {
    zelvane::solved<nonStationarySolutionMDP> ref =
        discounted ? zelvane::valueIteration(weighted) : zelvane::valueIteration(plain);
    ASSERT_NE(ref.solution, nullptr);
    for (int threads : {1, 2}) {
      zelvane::solveOptions options;
      options.threads = threads;
      zelvane::solved<nonStationarySolutionMDP> got =
          sm->backwardInduction(H, discounted, 0.7, options);
      ASSERT_NE(got.solution, nullptr);
      // Backward induction reports one iteration per step of the horizon.
      EXPECT_EQ(got.report.iterations, H);
      for (int t = 0; t < H; t++) {
        // Each step's whole value array and action array are compared as raw bytes, n entries at a
        // time.
        EXPECT_EQ(std::memcmp(got.solution->getValueAtStep(t), ref.solution->getValueAtStep(t),
                              n * sizeof(double)), 0) << "step " << t;
        EXPECT_EQ(std::memcmp(got.solution->getActionAtStep(t), ref.solution->getActionAtStep(t),
                              n * sizeof(int)), 0) << "step " << t;
      }
    }
  }
  testing::internal::CaptureStderr();
  // A negative horizon returns no solution; the message is searched within stderr, not matched
  // whole.
  EXPECT_EQ(sm->backwardInduction(-1, false, 1.0).solution, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("the horizon is -1, below 0"),
            std::string::npos);
}

// Each SameBits test runs once minimising and once maximising.
INSTANTIATE_TEST_SUITE_P(Rules, SameBits, ::testing::Values("min", "max"));

// The two-state model of discountedModels.h as state-major arrays:
// action 0 stays, action 1 switches; with beta = 1/2 and "max",
// V* = (5, 6).
struct twoStateArrays {
  // Four rows, one per (state, action) in state-major order, each with a single entry, so the
  // offsets step by one.
  std::vector<int64_t> off{0, 1, 2, 3, 4};
  // Rows (0,0) and (1,0) stay on their state; rows (0,1) and (1,1) move to the other state.
  std::vector<int32_t> cols{0, 1, 1, 0};
  std::vector<double> vals{1.0, 1.0, 1.0, 1.0};
  // With beta 1/2: V1 = 3 + V1/2 gives 6 by staying, and V0 = 2 + 6/2 = 5 by switching beats 1 +
  // 5/2 = 3.5, hence V* = (5, 6) and actions (1, 0).
  std::vector<double> rew{1.0, 2.0, 3.0, 0.0};

  // The returned model points into this struct's vectors, so the struct must outlive it.
  stateMajorModel view(bool minimise = false) const {
    return stateMajorModel(2, 2, off.data(), cols.data(), 4, vals.data(), rew.data(),
                           modelCriterion::discounted, minimise, 0.5);
  }
};

TEST(StateMajorModel, ViewReadsTheCallersArraysInPlace) {
  twoStateArrays t;
  stateMajorModel m = t.view();
  EXPECT_FALSE(m.ownsStorage());
  EXPECT_EQ(m.rowOffsets(), t.off.data());
  // Columns given as 32-bit stay 32-bit; the 64-bit accessor is empty for this model.
  EXPECT_EQ(static_cast<const void*>(m.columns32()), static_cast<const void*>(t.cols.data()));
  EXPECT_EQ(m.columns64(), nullptr);
  // The certified solver runs with its default settings; the values are compared only within 1e-8.
  solutionPtr sol(std::move(m.certifiedSolve(certifiedMethod::valueIteration).solution));
  ASSERT_NE(sol, nullptr);
  EXPECT_NEAR(sol->getValue()[0], 5.0, 1e-8);
  EXPECT_NEAR(sol->getValue()[1], 6.0, 1e-8);
  EXPECT_EQ(sol->getAction()[0], 1);
  EXPECT_EQ(sol->getAction()[1], 0);
}

TEST(StateMajorModel, AppendedBlocksGiveTheSameModelAsOneView) {
  twoStateArrays t;
  // This model owns its arrays and starts with no states filled.
  stateMajorModel owned(2, 2, modelCriterion::discounted, false, 0.5);
  // State 1 alone, with 64-bit columns that the model narrows.
  EXPECT_FALSE(owned.appendStates(1, t.off.data(), t.cols.data(), 4, t.vals.data(), t.rew.data()));
  EXPECT_FALSE(owned.complete());
  // The second block's offsets start again from 0; the model shifts them by the entries already
  // held, giving 0..4 in full.
  const int64_t off[] = {0, 1, 2};
  // Columns 1 and 0 are those of rows (1,0) and (1,1) in the view, and the rewards start two rows
  // in for the same reason.
  const int64_t cols[] = {1, 0};
  EXPECT_FALSE(owned.appendStates(1, off, cols, 8, t.vals.data(), t.rew.data() + 2));
  ASSERT_TRUE(owned.complete());
  EXPECT_EQ(owned.nbEntries(), 4);
  for (int k = 0; k < 5; k++) EXPECT_EQ(owned.rowOffsets()[k], t.off[k]);
  for (int k = 0; k < 4; k++) EXPECT_EQ(owned.columns32()[k], t.cols[k]);
  // Appending once all states are in throws instead of returning a fault.
  EXPECT_THROW(owned.appendStates(1, off, cols, 8, t.vals.data(), t.rew.data()), std::logic_error);
  stateMajorModel view = t.view();
  // The owned and viewed forms must solve to the same bits.
  solutionPtr a(owned.valueIteration(1e-10, 1000).solution), b(view.valueIteration(1e-10, 1000).solution);
  expectSameSolution(a.get(), b.get(), 2);
}

// Each fault names its array; a refused block appends nothing.
TEST(StateMajorModel, ChecksNameTheFaultyArray) {
  struct fault {
    std::vector<int64_t> off;
    std::vector<int32_t> cols;
    std::vector<double> vals;
    std::vector<double> rew;
    const char* field;
  } cases[] = {
      {{1, 1, 2, 3, 4}, {0, 1, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, "rowOffsets"},
      {{0, 2, 1, 3, 4}, {0, 1, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, "rowOffsets"},
      {{0, 1, 2, 3, 4}, {0, 2, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, "columns"},
      {{0, 1, 2, 3, 4}, {0, 1, -1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, "columns"},
      {{0, 1, 2, 3, 4}, {0, 1, 1, 0}, {1, NAN, 1, 1}, {0, 0, 0, 0}, "values"},
      {{0, 1, 2, 3, 4}, {0, 1, 1, 0}, {1, 1, 1, 1}, {0, INFINITY, 0, 0}, "rewards"},
  };
  for (const fault& c : cases) {
    stateMajorModel view(2, 2, c.off.data(), c.cols.data(), 4, c.vals.data(), c.rew.data(),
                         modelCriterion::discounted, false, 0.5);
    // The fault's field is the name of the first array found at fault in each case.
    EXPECT_EQ(view.check().field, c.field);
    stateMajorModel owned(2, 2, modelCriterion::discounted, false, 0.5);
    EXPECT_EQ(owned.appendStates(2, c.off.data(), c.cols.data(), 4, c.vals.data(), c.rew.data()).field,
              c.field);
    // A refused block leaves the owned model with no states at all.
    EXPECT_EQ(owned.filledStates(), 0);
    // A solver refuses the damaged view with the fault on stderr.
    std::string err;
    solutionPtr sol;
    {
      testing::internal::CaptureStderr();
      sol = view.valueIteration(1e-6, 10).solution;
      err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(sol, nullptr);
    // The solver's message begins with its own name followed by the array's name.
    EXPECT_NE(err.find(std::string("Error in stateMajorModel::valueIteration: ") + c.field), std::string::npos) << err;
  }
  // Stochastic rows are checked only when asked.
  twoStateArrays t;
  // Row (0,1) now sums to 0.5; the plain check accepts it and only check(true) tests that rows sum
  // to one.
  t.vals[1] = 0.5;
  EXPECT_FALSE(t.view().check());
  EXPECT_EQ(t.view().check(true).field, "values");
}

TEST(StateMajorModel, RefusesBadSizesAndCriteria) {
  // A negative state count, zero actions and a discount of 1.0 are each refused at construction.
  EXPECT_THROW(stateMajorModel(-1, 2, modelCriterion::discounted, false, 0.5), std::invalid_argument);
  EXPECT_THROW(stateMajorModel(2, 0, modelCriterion::discounted, false, 0.5), std::invalid_argument);
  EXPECT_THROW(stateMajorModel(2, 2, modelCriterion::discounted, false, 1.0), std::invalid_argument);
  stateMajorModel incomplete(2, 2, modelCriterion::discounted, false, 0.5);
  stateMajorModel average(2, 2, modelCriterion::average, false, 0.0);
  twoStateArrays t;
  // The average criterion still accepts arrays; only the solvers it does not have refuse below.
  EXPECT_FALSE(average.appendStates(2, t.off.data(), t.cols.data(), 4, t.vals.data(), t.rew.data()));
  testing::internal::CaptureStderr();
  // An owned model with no states appended cannot be solved; the message gives how many of its
  // states it holds.
  solutionPtr sol(incomplete.valueIteration(1e-6, 10).solution);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sol, nullptr);
  EXPECT_NE(err.find("Error in stateMajorModel::valueIteration: the model holds 0 of its 2 states"),
            std::string::npos);
  // An operation the criterion does not have.
  testing::internal::CaptureStderr();
  sol = average.valueIterationGS(1e-6, 10).solution;
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sol, nullptr);
  EXPECT_NE(err.find("Error in stateMajorModel::valueIterationGS: solves only a discounted model, not an average one"),
            std::string::npos);
  // This total-reward model holds no states, yet the search only looks for the criterion message
  // within stderr.
  stateMajorModel total(2, 2, modelCriterion::total, false, 0.0);
  testing::internal::CaptureStderr();
  sol = total.relativeValueIteration(1e-6, 10).solution;
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sol, nullptr);
  EXPECT_NE(err.find("solves only an average model, not a total reward one"), std::string::npos);
}

// A reward of -0.0 is read as the per-action model's table holds it (0.0),
// so the values keep the same bits.
TEST(StateMajorModel, NegativeZeroRewardReadsAsThePerActionTable) {
  twoStateArrays t;
  t.rew = {-0.0, -0.0, -0.0, -0.0};
  stateMajorModel m(2, 2, t.off.data(), t.cols.data(), 4, t.vals.data(), t.rew.data(),
                    modelCriterion::discounted, false, 0.0);
  solutionPtr sol(m.valueIteration(1e-6, 1).solution);
  ASSERT_NE(sol, nullptr);
  // signbit separates -0.0 from 0.0, which an equality test could not.
  EXPECT_FALSE(std::signbit(sol->getValue()[0]));
}

}  // namespace
