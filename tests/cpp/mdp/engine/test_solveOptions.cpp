// Solves with options and a report (mdp/solvers.h): threaded sweeps that
// change no bit of any solver's result or text, the observer of the loops,
// the interrupt check, and the report against the completion line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/solvers.h"
#include "util/interrupt.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/totalRewardMDP.h"
#include "mdp/undiscountedModels.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace {

using zelvane::solved;
using zelvane::solveOptions;
using zelvane::solveReport;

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
  solveReport report;
};

run stationary(feedbackSolutionMDP* sol, int n, std::string text) {
  run r{std::move(text), {}, {}, {}};
  if (sol == nullptr) return r;
  r.values.assign(sol->getValue(), sol->getValue() + n);
  r.actions.assign(sol->getAction(), sol->getAction() + n);
  delete sol;
  return r;
}

run finite(nonStationarySolutionMDP* sol, int n, int H, std::string text) {
  run r{std::move(text), {}, {}, {}};
  for (int t = 0; t < H; t++) {
    r.values.insert(r.values.end(), sol->getValueAtStep(t), sol->getValueAtStep(t) + n);
    r.actions.insert(r.actions.end(), sol->getActionAtStep(t), sol->getActionAtStep(t) + n);
  }
  delete sol;
  return r;
}

// Runs solve() with stdout captured: the solution it returns (a pointer
// from the model's own operation, or a solved<> with its report) into sol.
template <class Solution, class Solve>
std::string captured(Solve solve, Solution*& sol, solveReport& report) {
  return captureStdout([&] {
    auto r = solve();
    if constexpr (std::is_pointer<decltype(r)>::value) {
      sol = r;
    } else {
      sol = r.solution.release();
      report = r.report;
    }
  });
}

// The run of solve(), a call returning a stationary solution.
template <class Solve>
run stationaryRun(int n, Solve solve) {
  feedbackSolutionMDP* sol = nullptr;
  solveReport report;
  std::string text = captured(solve, sol, report);
  run out = stationary(sol, n, std::move(text));
  out.report = report;
  return out;
}

// The run of solve(), a call returning H steps of a non-stationary one.
template <class Solve>
run finiteRun(int n, int H, Solve solve) {
  nonStationarySolutionMDP* sol = nullptr;
  solveReport report;
  std::string text = captured(solve, sol, report);
  run out = finite(sol, n, H, std::move(text));
  out.report = report;
  return out;
}

// Each solver by the model's own operation (no options) and by its
// function of mdp/solvers.h with the options given.
struct solverCase {
  const char* name;
  std::function<run(modelBundle&, int, const solveOptions*)> call;
};

const solverCase kSolvers[] = {
    {"discounted vi", [](modelBundle& b, int n, const solveOptions* o) {
       discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.95);
       if (o == nullptr) return stationaryRun(n, [&] { return m.valueIteration(1e-6, 1000); });
       return stationaryRun(n, [&] { return zelvane::valueIteration(m, 1e-6, 1000, *o); });
     }},
    {"discounted mpi", [](modelBundle& b, int n, const solveOptions* o) {
       discountedMDP m("min", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.9);
       if (o == nullptr) return stationaryRun(n, [&] { return m.policyIterationModified(1e-6, 100, 1e-4, 7); });
       return stationaryRun(n, [&] { return zelvane::policyIterationModified(m, 1e-6, 100, 1e-4, 7, *o); });
     }},
    {"discounted gs", [](modelBundle& b, int n, const solveOptions* o) {
       discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.9);
       if (o == nullptr) return stationaryRun(n, [&] { return m.valueIterationGS(1e-6, 1000); });
       return stationaryRun(n, [&] { return zelvane::valueIterationGS(m, 1e-6, 1000, *o); });
     }},
    {"average vi", [](modelBundle& b, int n, const solveOptions* o) {
       auto m = modelOn<averageMDP>(b, "max");
       if (o == nullptr) return stationaryRun(n, [&] { return m->valueIteration(1e-6, 200); });
       return stationaryRun(n, [&] { return zelvane::valueIteration(*m, 1e-6, 200, *o); });
     }},
    {"average mpi", [](modelBundle& b, int n, const solveOptions* o) {
       auto m = modelOn<averageMDP>(b, "min");
       if (o == nullptr) return stationaryRun(n, [&] { return m->policyIterationModified(1e-6, 50, 1e-4, 5); });
       return stationaryRun(n, [&] { return zelvane::policyIterationModified(*m, 1e-6, 50, 1e-4, 5, *o); });
     }},
    {"average rvi", [](modelBundle& b, int n, const solveOptions* o) {
       auto m = modelOn<averageMDP>(b, "max");
       if (o == nullptr) return stationaryRun(n, [&] { return m->relativeValueIteration(1e-6, 200); });
       return stationaryRun(n, [&] { return zelvane::relativeValueIteration(*m, 1e-6, 200, *o); });
     }},
    {"average mpi by index", [](modelBundle& b, int n, const solveOptions* o) {
       auto m = modelOn<averageMDP>(b, "max");
       if (o == nullptr) return stationaryRun(n, [&] { return m->policyIterationModifiedAA(1e-6, 50, 1e-4, 5); });
       return stationaryRun(n, [&] { return zelvane::policyIterationModifiedAA(*m, 1e-6, 50, 1e-4, 5, *o); });
     }},
    {"total mpi", [](modelBundle& b, int n, const solveOptions* o) {
       auto m = modelOn<totalRewardMDP>(b, "min");
       if (o == nullptr) return stationaryRun(n, [&] { return m->policyIterationModified(1e-6, 50, 1e-4, 5); });
       return stationaryRun(n, [&] { return zelvane::policyIterationModified(*m, 1e-6, 50, 1e-4, 5, *o); });
     }},
    {"total vi", [](modelBundle& b, int n, const solveOptions* o) {
       auto m = modelOn<totalRewardMDP>(b, "max");
       if (o == nullptr) return stationaryRun(n, [&] { return m->valueIteration(1e-6, 200); });
       return stationaryRun(n, [&] { return zelvane::valueIteration(*m, 1e-6, 200, *o); });
     }},
    {"finite horizon", [](modelBundle& b, int n, const solveOptions* o) {
       finiteHorizonMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 6);
       if (o == nullptr) return finiteRun(n, 6, [&] { return m.valueIteration(); });
       return finiteRun(n, 6, [&] { return zelvane::valueIteration(m, *o); });
     }},
    {"finite horizon discounted", [](modelBundle& b, int n, const solveOptions* o) {
       finiteHorizonDiscountedMDP m("min", b.states.get(), b.actions.get(), b.transPointers(),
                                    b.reward.get(), 5, 0.8);
       if (o == nullptr) return finiteRun(n, 5, [&] { return m.valueIteration(); });
       return finiteRun(n, 5, [&] { return zelvane::valueIteration(m, *o); });
     }},
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Every solver with options gives what the model's own operation gives,
// text and bits, on one thread or several; its report holds the numbers of
// the completion line.
TEST(SolveOptions, ThreadedSweepsChangeNoBitOfAnySolver) {
  const int n = 10000;
  modelBundle stochastic = blockModel(n, 1.0);
  modelBundle leaking = blockModel(n, 0.9);  // total reward needs losses
  for (const solverCase& c : kSolvers) {
    modelBundle& b = std::string(c.name).rfind("total", 0) == 0 ? leaking : stochastic;
    const run alone = c.call(b, n, nullptr);
    ASSERT_FALSE(alone.values.empty()) << c.name;
    for (int threads : {1, 2, 3}) {
      solveOptions o;
      o.threads = threads;
      const run shared = c.call(b, n, &o);
      EXPECT_EQ(shared.text, alone.text) << c.name;
      EXPECT_TRUE(sameBits(shared.values, alone.values)) << c.name << ", " << threads;
      EXPECT_EQ(shared.actions, alone.actions) << c.name << ", " << threads;
      EXPECT_GE(shared.report.seconds, 0.0) << c.name;
      if (std::string(c.name).rfind("finite", 0) == 0) {
        EXPECT_EQ(shared.report.iterations, std::string(c.name) == "finite horizon" ? 6 : 5);
        EXPECT_EQ(shared.report.distance, 0.0);
        EXPECT_TRUE(shared.report.converged);
        continue;
      }
      // The completion line prints the count and the distance (%e: the
      // report's distance, rounded the same way).
      char digits[64];
      snprintf(digits, sizeof digits, "%d iterations", shared.report.iterations);
      EXPECT_NE(shared.text.find(digits), std::string::npos) << c.name << ": " << shared.text;
      snprintf(digits, sizeof digits, "%e", shared.report.distance);
      EXPECT_NE(shared.text.find(digits), std::string::npos) << c.name << ": " << shared.text;
      EXPECT_GT(shared.report.iterations, 0) << c.name;
    }
  }
}

// The report says whether the stopping rule was met: a run capped by
// maxIter has not converged, the same run with room has.
TEST(SolveOptions, ReportSaysWhetherTheStoppingRuleWasMet) {
  modelBundle b = blockModel(50, 1.0);
  discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.9);
  solved<feedbackSolutionMDP> capped, free;
  captureStdout([&] {
    capped = zelvane::valueIteration(m, 1e-10, 3);
    free = zelvane::valueIteration(m, 1e-10, 100000);
  });
  ASSERT_TRUE(capped.solution && free.solution);
  EXPECT_EQ(capped.report.iterations, 3);
  EXPECT_FALSE(capped.report.converged);
  EXPECT_TRUE(free.report.converged);
  EXPECT_LE(free.report.distance, (1.0 - 0.9) * 1e-10 / 1.8);
  // A model the solver refuses: no solution, a report of nothing done.
  discountedMDP broken("max", b.states.get(), b.actions.get(), nullptr, 0.9);
  solved<feedbackSolutionMDP> none;
  captureStderr([&] { none = zelvane::valueIteration(broken, 1e-6, 10); });
  EXPECT_FALSE(none.solution);
  EXPECT_EQ(none.report.iterations, 0);
  EXPECT_FALSE(none.report.converged);
}

TEST(SolveOptions, ObserverSeesEveryIterationAndCanStop) {
  modelBundle b = blockModel(50, 1.0);
  discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.99);
  std::vector<std::pair<int, double>> seen;
  solveOptions o;
  o.observer = [&](int k, double d) {
    seen.emplace_back(k, d);
    return k < 3;
  };
  solved<feedbackSolutionMDP> r;
  const std::string text = captureStdout([&] { r = zelvane::valueIteration(m, 1e-12, 1000, o); });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 1);
  EXPECT_EQ(text, doneLine("# Value Iteration", 3, seen[2].second));
  EXPECT_EQ(r.report.iterations, 3);
  EXPECT_EQ(r.report.distance, seen[2].second);
  EXPECT_FALSE(r.report.converged);
  // Options belong to the call: the next solve, without them, runs to its
  // own end unobserved.
  seen.clear();
  captureStdout([&] { delete m.valueIteration(1e-3, 1000); });
  EXPECT_TRUE(seen.empty());
}

// The options' interrupt check replaces the process-wide one: asked before
// every sweep, its true makes the solve throw `interrupted`.
TEST(SolveOptions, InterruptCheckStopsTheSolve) {
  modelBundle b = blockModel(50, 1.0);
  discountedMDP m("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 0.99);
  int asked = 0;
  solveOptions o;
  o.interrupt = [&] { return ++asked == 4; };
  captureStdout([&] {
    EXPECT_THROW(zelvane::valueIteration(m, 1e-12, 1000, o), zelvane::interrupted);
  });
  EXPECT_EQ(asked, 4);
  // The model is free again, and a check that never fires changes nothing.
  o.interrupt = [] { return false; };
  solved<feedbackSolutionMDP> r;
  const std::string text = captureStdout([&] { r = zelvane::valueIteration(m, 1e-6, 1000, o); });
  EXPECT_TRUE(r.solution);
  EXPECT_EQ(text, captureStdout([&] { delete m.valueIteration(1e-6, 1000); }));
}

// An observer cannot change the model between sweeps: the solve holds it,
// every change throws zelvane::objectInUse and leaves the matrices as they
// were, and the result is the one of a solve without the observer.
TEST(SolveOptions, ObserverCannotChangeTheModelItWatches) {
  const int n = 300;
  modelBundle b = blockModel(n, 0.9);
  const run before = kSolvers[0].call(b, n, nullptr);
  solveOptions o;
  int calls = 0;
  int refused = 0;
  o.observer = [&](int, double) {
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
  const run watched = kSolvers[0].call(b, n, &o);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(refused, 4);
  EXPECT_TRUE(sameBits(watched.values, before.values));
  EXPECT_EQ(watched.actions, before.actions);
  // Once the solve ended, the matrices change again.
  EXPECT_TRUE(b.trans[0]->setEntry(n - 2, 1, 0.0));
}

}  // namespace
