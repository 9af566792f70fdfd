// Hooks attached to a thread's solver calls: threaded sweeps that change no
// bit of any solver's result or text, and the observer of the loops.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/engine/solveHooks.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/totalRewardMDP.h"
#include "mdp/undiscountedModels.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace {

using zelvane::engine::hookScope;
using zelvane::engine::solveHooks;

// n states (several sweep blocks), three actions, rows of 1 to 3 random
// successors summing to `mass`. A few "dead" states, some at the start of a
// block, have NaN rewards and loop on themselves: no action ever beats the
// starting extreme there, so they inherit the action chosen before them,
// which a sweep split into blocks must reproduce. No other state leads to
// them, so the NaN stays where it is.
modelBundle blockModel(int n, double mass) {
  modelBundle b = emptyBundle(n, 3);
  const std::vector<int> dead = {0, 2048, 2049, 6144, 8191, 8192, n - 1};
  std::vector<bool> isDead(n, false);
  for (int s : dead)
    if (s < n) isDead[s] = true;  // small models keep the dead states they have
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> col(0, n - 1);
  std::uniform_int_distribution<int> len(1, 3);
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  for (int a = 0; a < 3; a++)
    for (int s = 0; s < n; s++) {
      if (isDead[s]) {
        b.trans[a]->setEntry(s, s, mass);
        b.reward->setEntry(s, a, std::nan(""));
        continue;
      }
      std::vector<int> c(len(gen));
      std::vector<double> w(c.size());
      double total = 0.0;
      for (size_t k = 0; k < c.size(); k++) {
        do c[k] = col(gen); while (isDead[c[k]]);
        total += (w[k] = unit(gen));
      }
      for (size_t k = 0; k < c.size(); k++) b.trans[a]->setEntry(s, c[k], mass * w[k] / total);
      b.reward->setEntry(s, a, unit(gen) * (a + 1));
    }
  return b;
}

// What a solver call leaves: its printed text, values and actions (all
// steps for a finite horizon).
struct run {
  std::string text;
  std::vector<double> values;
  std::vector<int> actions;
};

run stationary(feedbackSolutionMDP* sol, int n, std::string text) {
  run r{std::move(text), {}, {}};
  if (sol == nullptr) return r;
  r.values.assign(sol->getValue(), sol->getValue() + n);
  r.actions.assign(sol->getAction(), sol->getAction() + n);
  delete sol;
  return r;
}

run finite(nonStationarySolutionMDP* sol, int n, int H, std::string text) {
  run r{std::move(text), {}, {}};
  for (int t = 0; t < H; t++) {
    r.values.insert(r.values.end(), sol->getValueAtStep(t), sol->getValueAtStep(t) + n);
    r.actions.insert(r.actions.end(), sol->getActionAtStep(t), sol->getActionAtStep(t) + n);
  }
  delete sol;
  return r;
}

// The run of solve(), a call returning a stationary solution, with what it
// printed.
template <class Solve>
run stationaryRun(int n, Solve solve) {
  feedbackSolutionMDP* sol = nullptr;
  std::string t = captureStdout([&] { sol = solve(); });
  return stationary(sol, n, std::move(t));
}

// The run of solve(), a call returning H steps of a non-stationary
// solution, with what it printed.
template <class Solve>
run finiteRun(int n, int H, Solve solve) {
  nonStationarySolutionMDP* sol = nullptr;
  std::string t = captureStdout([&] { sol = solve(); });
  return finite(sol, n, H, std::move(t));
}

struct solverCase {
  const char* name;
  std::function<run(modelBundle&, int)> call;
};

const solverCase kSolvers[] = {
    {"discounted vi", [](modelBundle& b, int n) {
       discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.95);
       return stationaryRun(n, [&] { return m.valueIteration(1e-6, 1000); });
     }},
    {"discounted mpi", [](modelBundle& b, int n) {
       discountedMDP m("min", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.9);
       return stationaryRun(n, [&] { return m.policyIterationModified(1e-6, 100, 1e-4, 7); });
     }},
    {"average vi", [](modelBundle& b, int n) {
       auto m = modelOn<averageMDP>(b, "max");
       return stationaryRun(n, [&] { return m->valueIteration(1e-6, 200); });
     }},
    {"average mpi", [](modelBundle& b, int n) {
       auto m = modelOn<averageMDP>(b, "min");
       return stationaryRun(n, [&] { return m->policyIterationModified(1e-6, 50, 1e-4, 5); });
     }},
    {"average rvi", [](modelBundle& b, int n) {
       auto m = modelOn<averageMDP>(b, "max");
       return stationaryRun(n, [&] { return m->relativeValueIteration(1e-6, 200); });
     }},
    {"average mpi by index", [](modelBundle& b, int n) {
       auto m = modelOn<averageMDP>(b, "max");
       return stationaryRun(n, [&] { return m->policyIterationModifiedAA(1e-6, 50, 1e-4, 5); });
     }},
    {"total mpi", [](modelBundle& b, int n) {
       auto m = modelOn<totalRewardMDP>(b, "min");
       return stationaryRun(n, [&] { return m->policyIterationModified(1e-6, 50, 1e-4, 5); });
     }},
    {"total vi", [](modelBundle& b, int n) {
       auto m = modelOn<totalRewardMDP>(b, "max");
       return stationaryRun(n, [&] { return m->valueIteration(1e-6, 200); });
     }},
    {"finite horizon", [](modelBundle& b, int n) {
       finiteHorizonMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 6);
       return finiteRun(n, 6, [&] { return m.valueIteration(); });
     }},
    {"finite horizon discounted", [](modelBundle& b, int n) {
       finiteHorizonDiscountedMDP m("min", b.states.get(), b.actions.get(), b.transPointers(),
                                    b.reward.get(), 5, 0.8);
       return finiteRun(n, 5, [&] { return m.valueIteration(); });
     }},
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(SolveHooks, ThreadedSweepsChangeNoBitOfAnySolver) {
  const int n = 10000;
  modelBundle stochastic = blockModel(n, 1.0);
  modelBundle leaking = blockModel(n, 0.9);  // total reward needs losses
  for (const solverCase& c : kSolvers) {
    modelBundle& b = std::string(c.name).rfind("total", 0) == 0 ? leaking : stochastic;
    const run alone = c.call(b, n);
    ASSERT_FALSE(alone.values.empty()) << c.name;
    for (int threads : {2, 3}) {
      solveHooks h;
      h.threads = threads;
      hookScope scope(h);
      const run shared = c.call(b, n);
      EXPECT_EQ(shared.text, alone.text) << c.name;
      EXPECT_TRUE(sameBits(shared.values, alone.values)) << c.name << ", " << threads;
      EXPECT_EQ(shared.actions, alone.actions) << c.name << ", " << threads;
    }
  }
}

TEST(SolveHooks, ObserverSeesEveryIterationAndCanStop) {
  modelBundle b = blockModel(50, 1.0);
  discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.99);
  std::vector<std::pair<int, double>> seen;
  solveHooks h;
  h.observer = [&](int k, double d) {
    seen.emplace_back(k, d);
    return k < 3;
  };
  std::string text;
  {
    hookScope scope(h);
    text = captureStdout([&] { delete m.valueIteration(1e-12, 1000); });
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 1);
  EXPECT_EQ(text, doneLine("# Value Iteration", 3, seen[2].second));
  // Detached at the scope's end: the next solve runs to its own end.
  seen.clear();
  captureStdout([&] { delete m.valueIteration(1e-3, 1000); });
  EXPECT_TRUE(seen.empty());
}

// An observer cannot change the model between sweeps: the solve holds it,
// every change throws zelvane::objectInUse and leaves the matrices as they
// were, and the result is the one of a solve without the observer.
TEST(SolveHooks, ObserverCannotChangeTheModelItWatches) {
  const int n = 300;
  modelBundle b = blockModel(n, 0.9);
  const run before = kSolvers[0].call(b, n);
  solveHooks h;
  int calls = 0;
  int refused = 0;
  h.observer = [&](int, double) {
    if (++calls == 2) {
      for (auto change : std::vector<std::function<void()>>{
               [&] { b.trans[0]->setEntry(n - 2, 1, 0.0); },
               [&] { b.reward->setEntry(n / 2, 0, 0.0); },
               [&] { b.trans[1]->addToEntry(0, 0, 1.0); },
               [&] { b.trans[2]->normalize(); }}) {
        try {
          change();
        } catch (const zelvane::objectInUse&) {
          refused++;
        }
      }
    }
    return true;
  };
  hookScope scope(h);
  const run watched = kSolvers[0].call(b, n);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(refused, 4);
  EXPECT_TRUE(sameBits(watched.values, before.values));
  EXPECT_EQ(watched.actions, before.actions);
  // Once the solve ended, the matrices change again.
  EXPECT_TRUE(b.trans[0]->setEntry(n - 2, 1, 0.0));
}

}  // namespace
