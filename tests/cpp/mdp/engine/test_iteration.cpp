// The engine's loops and sweeps, as the solvers and the methods built on
// them use them: an observer can stop a loop, and a sweep split into
// ranges does what the whole sweep does.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "capture.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/engine/bestAction.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/iteration.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/solveContext.h"
#include "mdp/engine/sweep.h"
#include "mdp/undiscountedModels.h"
#include "util/cArray.h"

using namespace zelvane::engine;
using zelvane::cArray;
using zelvane::zeroed;

namespace {

bool sameBits(const double* a, const double* b, int n) { return std::memcmp(a, b, sizeof(double) * n) == 0; }

// Jacobi value iteration on the random model from zeros; the observer
// records every call and answers `more(k)`.
struct viRun {
  std::vector<std::pair<int, double>> seen;
  iterationEnd end;
  std::vector<double> values;
  std::vector<int> policy;
};

template <class More>
viRun runValueIteration(const modelView& v, bool minimise, int maxIter, More more) {
  const int n = v.nbStates;
  cArray<double> prev = zeroed<double>(n);
  cArray<double> next = zeroed<double>(n);
  cArray<int> pol = zeroed<int>(n);
  bestActionChooser choose(minimise);
  viRun r;
  zelvane::solveOptions options;
  options.observer = [&](int k, double d) {
    r.seen.push_back({k, d});
    return more(k);
  };
  solveContext run(options);
  r.end = jacobiValueIteration(run, visitOrder(v), choose, discounted{v, 0.5}, 1e-12, maxIter, prev, next,
                               pol.get());
  r.values.assign(prev.get(), prev.get() + n);
  r.policy.assign(pol.get(), pol.get() + n);
  return r;
}

struct EngineLoop : testing::Test {
  modelBundle b = randomModel(smallBox(), "min", 0.5, 7);
  modelView v;
  void SetUp() override { ASSERT_TRUE(v.build(*b.model, "test")); }
};

// The observer sees each sweep's index and distance; declining at sweep 3
// ends the run exactly as maxIter = 3 does.
TEST_F(EngineLoop, ObserverStopsValueIterationAsMaxIterWould) {
  const viRun free = runValueIteration(v, true, 1000, [](int) { return true; });
  ASSERT_GT(free.end.k, 3);
  ASSERT_EQ(static_cast<int>(free.seen.size()), free.end.k);
  for (int k = 0; k < free.end.k; k++) EXPECT_EQ(free.seen[k].first, k + 1);
  EXPECT_EQ(free.seen.back().second, free.end.dist);

  const viRun stopped = runValueIteration(v, true, 1000, [](int k) { return k < 3; });
  const viRun capped = runValueIteration(v, true, 3, [](int) { return true; });
  EXPECT_EQ(stopped.end.k, 3);
  EXPECT_EQ(stopped.end.dist, capped.end.dist);
  EXPECT_TRUE(sameBits(stopped.values.data(), capped.values.data(), v.nbStates));
  EXPECT_EQ(stopped.policy, capped.policy);
  EXPECT_EQ(stopped.end.dist, free.seen[2].second);
}

// Modified policy iteration: declining at iteration 2 returns what
// maxIter = 2 returns.
TEST_F(EngineLoop, ObserverStopsPolicyIterationAsMaxIterWould) {
  auto run = [&](int maxIter, int stopAt, std::vector<double>& values) {
    const int n = v.nbStates;
    cArray<double> W = zeroed<double>(n), U = zeroed<double>(n);
    cArray<int> pol = zeroed<int>(n);
    bestActionChooser choose(true);
    bool ok = false;
    const policyIterationSettings p{1e-12, maxIter, 1e-3, 4, false};
    zelvane::solveOptions options;
    options.observer = [stopAt](int k, double) { return k < stopAt; };
    solveContext run(options);
    const iterationEnd end = modifiedPolicyIteration(
        run, discounted{v, 0.5}, visitOrder(v), choose, p, W, U, pol.get(), [](const int*) { return true; }, ok);
    EXPECT_TRUE(ok);
    values.assign(W.get(), W.get() + n);
    return end;
  };
  std::vector<double> stoppedValues, cappedValues;
  const iterationEnd stopped = run(1000, 2, stoppedValues);
  const iterationEnd capped = run(2, 1000, cappedValues);
  EXPECT_EQ(stopped.k, 2);
  EXPECT_EQ(stopped.dist, capped.dist);
  EXPECT_TRUE(sameBits(stoppedValues.data(), cappedValues.data(), v.nbStates));
}

// A greedy sweep run as consecutive ranges with one chooser gives the
// whole sweep's values and choices, on a walk in index order and on one
// that is not.
TEST(EngineSweep, RangesMakeTheWholeSweep) {
  for (zelvaneSet* states : {smallBox(), static_cast<zelvaneSet*>(new reversedInterval(0, 5))}) {
    modelBundle b = randomModel(states, "max", 0.5, 11);
    modelView v;
    ASSERT_TRUE(v.build(*b.model, "test"));
    const int n = v.nbStates;
    std::vector<double> in(n);
    for (int s = 0; s < n; s++) in[s] = 0.5 * s - 1.0;
    const discounted q{v, 0.5};
    const visitOrder o(v);

    std::vector<double> whole(n), split(n);
    std::vector<int> wholePol(n), splitPol(n);
    bestActionChooser c1(false), c2(false);
    greedySweep(o, c1, in.data(), whole.data(), wholePol.data(), q);
    for (int lo : {0, 2, 5}) {
      const int hi = lo == 0 ? 2 : lo == 2 ? 5 : n;
      greedySweep(o, c2, in.data(), q, storeBest{split.data(), splitPol.data()}, lo, hi);
    }
    EXPECT_TRUE(sameBits(whole.data(), split.data(), n));
    EXPECT_EQ(wholePol, splitPol);
  }
}

// The solvers keep their choices in one byte per state while they sweep
// only when every action fits in one. With 300 actions on one state, each
// looping back for its reward, the best action (280) comes back whole.
TEST(EngineSweep, ChoicesBeyondOneByteComeBackWhole) {
  std::vector<double> rewards(300, 1.0);
  rewards[280] = 2.0;
  modelBundle b = loopModel(rewards);
  b.build("max", 0.5);
  auto average = modelOn<averageMDP>(b, "max");
  const std::vector<std::pair<const char*, std::function<feedbackSolutionMDP*()>>> solvers = {
      {"discounted vi", [&] { return b.model->valueIteration(1e-6, 100); }},
      {"discounted mpi", [&] { return b.model->policyIterationModified(1e-6, 100, 1e-3, 5); }},
      {"average vi", [&] { return average->valueIteration(1e-6, 100); }},
      {"average mpi", [&] { return average->policyIterationModified(1e-6, 100, 1e-3, 5); }},
  };
  for (const auto& c : solvers) {
    feedbackSolutionMDP* sol = nullptr;
    captureStdout([&] { sol = c.second(); });
    ASSERT_NE(sol, nullptr) << c.first;
    EXPECT_EQ(sol->getAction()[0], 280) << c.first;
    delete sol;
  }
}

}  // namespace
