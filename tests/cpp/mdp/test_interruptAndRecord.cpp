// Interrupted solves and fills (util/interrupt.h), and the solve report's
// word on whether the stopping rule was met.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bulk/bulkMatrix.h"
#include "capture.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/solvers.h"
#include "mdp/undiscountedModels.h"
#include "io/petscExport.h"
#include "util/interrupt.h"

namespace {

using zelvane::setInterruptCheck;

int checks = 0;
bool alwaysStop() {
  checks++;
  return true;
}

// Whether f throws `interrupted` when run on a thread of its own (whose
// first poll consults the check at once).
bool interruptedOnFreshThread(const std::function<void()>& f) {
  bool thrown = false;
  std::thread t([&] {
    try {
      f();
    } catch (const zelvane::interrupted&) {
      thrown = true;
    }
  });
  t.join();
  return thrown;
}

// Without an interrupt each of these would run for ever or for long
// (epsilon 0 or below, no iteration limit to speak of, a long horizon);
// with a check that answers true they stop at their first poll and throw,
// leaving the model as it was: it solves afterwards as a fresh one does.
TEST(Interrupt, StopsEveryLongOperationAndLeavesTheModelUsable) {
  modelBundle b = twoStateModel("max", 0.5);
  modelBundle average = mixingModel();
  std::unique_ptr<averageMDP> avg = modelOn<averageMDP>(average, "min");
  std::unique_ptr<finiteHorizonMDP> finite(new finiteHorizonMDP(
      "max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get(), 100000));
  std::unique_ptr<feedbackSolutionMDP> policy = makeSolution({1, 0}, {0.0, 0.0});
  const std::string prefix = testing::TempDir() + "interrupted-";
  const std::vector<std::function<void()>> operations = {
      [&] { delete b->valueIteration(0.0, INT_MAX); },
      [&] { delete b->valueIterationGS(0.0, INT_MAX); },
      [&] { delete b->policyIterationModified(0.0, INT_MAX, 0.0, INT_MAX); },
      [&] { free(b->policyCost(policy.get(), 0.0, INT_MAX)); },
      [&] { delete avg->relativeValueIteration(-1.0, INT_MAX); },
      [&] { delete avg->policyIterationModified(-1.0, INT_MAX, 0.0, 1); },
      [&] { delete finite->valueIteration(); },
      [&] { exportPetsc(*b.model, prefix, petscExportOptions()); },
  };
  const std::string expected = captureStdout([&] { delete b->valueIteration(1e-9, 1000); });
  setInterruptCheck(alwaysStop);
  for (size_t k = 0; k < operations.size(); k++) {
    checks = 0;
    EXPECT_TRUE(interruptedOnFreshThread(operations[k])) << k;
    EXPECT_EQ(checks, 1) << k;
  }
  setInterruptCheck(nullptr);
  EXPECT_EQ(captureStdout([&] { delete b->valueIteration(1e-9, 1000); }), expected);
}

TEST(Interrupt, ARequestStopsFillsUntilCleared) {
  std::vector<double> cells = {0.5, 0.5, 0.0, 1.0};
  zelvane::entryProblem problem;
  zelvane::requestInterrupt();
  EXPECT_THROW(zelvane::matrixFromDense(2, 2, cells.data(), 0, &problem), zelvane::interrupted);
  zelvane::clearInterruptRequest();
  std::unique_ptr<sparseMatrix> m(zelvane::matrixFromDense(2, 2, cells.data(), 0, &problem));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getEntry(1, 1), 1.0);
}

// converged: the stopping rule was met, not merely the loop left.
TEST(SolveReport, SaysWhetherTheStoppingRuleWasMet) {
  modelBundle b = twoStateModel("max", 0.5);
  modelBundle average = mixingModel();
  std::unique_ptr<averageMDP> avg = modelOn<averageMDP>(average, "min");
  discountedMDP& d = *b.model;
  using solvedRun = zelvane::solved<feedbackSolutionMDP>;
  struct run {
    std::function<solvedRun()> solve;
    bool converged;
  };
  const std::vector<run> runs = {
      {[&] { return zelvane::valueIteration(d, 1e-9, 1000); }, true},
      {[&] { return zelvane::valueIteration(d, 1e-9, 3); }, false},
      {[&] { return zelvane::valueIteration(d, 0.0, 3); }, false},
      {[&] { return zelvane::valueIterationGS(d, 1e-9, 1000); }, true},
      {[&] { return zelvane::valueIterationGS(d, 1e-9, 2); }, false},
      {[&] { return zelvane::policyIterationModified(d, 1e-9, 1000, 1e-9, 20); }, true},
      {[&] { return zelvane::policyIterationModified(d, 1e-9, 1, 1e-9, 1); }, false},
      {[&] { return zelvane::relativeValueIteration(*avg, 1e-9, 1000); }, true},
      {[&] { return zelvane::relativeValueIteration(*avg, 1e-9, 2); }, false},
      {[&] { return zelvane::valueIteration(*avg, 1e-9, 2); }, false},
  };
  for (size_t k = 0; k < runs.size(); k++) {
    solvedRun r;
    captureStdout([&] { r = runs[k].solve(); });
    ASSERT_NE(r.solution, nullptr);
    EXPECT_GT(r.report.iterations, 0) << k;
    EXPECT_EQ(r.report.converged, runs[k].converged) << k;
  }
}

}  // namespace
