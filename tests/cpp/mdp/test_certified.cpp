// Solvers with certified bounds: the guarantees against exact solutions,
// thread-count independence, the observer and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/alglin.h"
#include "mdp/discountedModels.h"
#include "mdp/engine/certified.h"
#include "sets/zelvaneInterval.h"
#include "solutions/feedbackSolutionMDP.h"

namespace {

using zelvane::certifiedMethod;
using zelvane::certifiedReport;
using zelvane::certifiedSettings;
using zelvane::certifiedSolve;
using zelvane::solveOptions;
using solutionPtr = std::unique_ptr<feedbackSolutionMDP>;

// Random model of n states and three actions, every row with 1 to 4
// successors and positive weights summing to `mass` (1: stochastic).
modelBundle stochasticModel(zelvaneSet* states, const std::string& rule,
                            double beta, unsigned seed, double mass = 1.0) {
  modelBundle b;
  b.states.reset(states);
  b.actions.reset(new zelvaneInterval(0, 2));
  const int n = static_cast<int>(states->cardinal());
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> col(0, n - 1);
  std::uniform_int_distribution<int> len(1, 4);
  std::uniform_real_distribution<double> unit(0.05, 1.0);
  std::uniform_real_distribution<double> rew(-2.0, 5.0);
  b.reward.reset(new sparseMatrix(n, 3));
  for (int a = 0; a < 3; a++) {
    b.trans.emplace_back(new sparseMatrix(n));
    for (int i = 0; i < n; i++) {
      std::vector<double> w(static_cast<size_t>(len(gen)));
      double total = 0.0;
      for (double& x : w) total += (x = unit(gen));
      for (double x : w) b.trans[a]->setEntry(i, col(gen), mass * x / total);
      b.reward->setEntry(i, a, rew(gen));
    }
  }
  b.build(rule, beta);
  return b;
}

// A slowly mixing model: n states on a ring, three actions that step to
// the left or right neighbour or stay, each with its own drift. Under a
// discount close to 1 plain policy sweeps close the bounds slowly, so the
// inexact policy iteration evaluates by its Krylov solver.
modelBundle ringModel(int n, const std::string& rule, double beta, unsigned seed) {
  modelBundle b;
  b.states.reset(new zelvaneInterval(0, n - 1));
  b.actions.reset(new zelvaneInterval(0, 2));
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> rew(-2.0, 5.0);
  const double left[3] = {0.6, 0.2, 0.3};
  const double right[3] = {0.2, 0.6, 0.3};
  b.reward.reset(new sparseMatrix(n, 3));
  for (int a = 0; a < 3; a++) {
    b.trans.emplace_back(new sparseMatrix(n));
    for (int i = 0; i < n; i++) {
      b.trans[a]->setEntry(i, (i + n - 1) % n, left[a]);
      b.trans[a]->setEntry(i, i, 1.0 - left[a] - right[a]);
      b.trans[a]->setEntry(i, (i + 1) % n, right[a]);
      b.reward->setEntry(i, a, rew(gen));
    }
  }
  b.build(rule, beta);
  return b;
}

// Exact values of a policy: (I - beta P_pi) V = r_pi, solved densely.
std::vector<double> policyValues(modelBundle& b, double beta,
                                 const std::vector<int>& pi) {
  const int n = static_cast<int>(pi.size());
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
  std::vector<double*> a(n);
  std::vector<double> r(n);
  for (int i = 0; i < n; i++) {
    rows[i][i] = 1.0;
    for (int j = 0; j < n; j++) rows[i][j] -= beta * b.trans[pi[i]]->getEntry(i, j);
    a[i] = rows[i].data();
    r[i] = b.reward->getEntry(i, pi[i]);
  }
  double* x = ResolutionSysLin(a.data(), r.data(), n);
  std::vector<double> v(x, x + n);
  free(x);
  return v;
}

// Optimal values by exact policy iteration (an action changes only on a
// clear improvement, so rounding cannot make it cycle).
std::vector<double> optimalValues(modelBundle& b, double beta, bool isMin) {
  const int n = static_cast<int>(b.states->cardinal());
  std::vector<int> pi(n, 0);
  for (;;) {
    std::vector<double> v = policyValues(b, beta, pi);
    bool changed = false;
    for (int s = 0; s < n; s++) {
      auto q = [&](int a) {
        return b.reward->getEntry(s, a) + beta * b.trans[a]->evaluateValueState(v.data(), s);
      };
      const double current = q(pi[s]);
      for (int a = 0; a < 3; a++) {
        const double gain = isMin ? current - q(a) : q(a) - current;
        if (gain > 1e-9 * (1.0 + std::fabs(current))) {
          pi[s] = a;
          changed = true;
          break;
        }
      }
    }
    if (!changed) return v;
  }
}

double largestGap(const std::vector<double>& x, const double* y) {
  double d = 0.0;
  for (size_t i = 0; i < x.size(); i++) d = std::max(d, std::fabs(x[i] - y[i]));
  return d;
}

// Solves with `method` to eps and checks the certificate, the values and
// the policy's own values against the exact values.
void expectCertified(modelBundle& b, double beta, certifiedMethod method, double eps,
                     const std::vector<double>& exact, const std::string& where) {
  certifiedSettings st;
  st.epsilon = st.policyEpsilon = eps;
  zelvane::certifiedSolved run = certifiedSolve(*b.model, method, st);
  solutionPtr sol(std::move(run.solution));
  const certifiedReport& out = run.report;
  ASSERT_NE(sol, nullptr) << where;
  EXPECT_TRUE(out.converged) << where;
  EXPECT_LE(out.distance, eps) << where;
  EXPECT_LE(largestGap(exact, sol->getValue()), eps) << where;
  std::vector<int> pi(sol->getAction(), sol->getAction() + exact.size());
  EXPECT_LE(largestGap(exact, policyValues(b, beta, pi).data()), eps) << where;
}

const certifiedMethod kMethods[] = {
    certifiedMethod::valueIteration, certifiedMethod::gaussSeidel,
    certifiedMethod::modifiedPolicyIteration,
    certifiedMethod::inexactPolicyIteration, certifiedMethod::automatic};

// method, beta, rule, row mass, reversed walk
using guaranteeCase = std::tuple<certifiedMethod, double, const char*, double, bool>;

class CertifiedGuarantee : public testing::TestWithParam<guaranteeCase> {};

TEST_P(CertifiedGuarantee, ValuesAndPolicyWithinEpsilonOfExact) {
  const auto [method, beta, rule, mass, reversed] = GetParam();
  const int n = 40;
  zelvaneSet* states = reversed ? static_cast<zelvaneSet*>(new reversedInterval(0, n - 1))
                                : new zelvaneInterval(0, n - 1);
  modelBundle b = stochasticModel(states, rule, beta, 7 + static_cast<unsigned>(beta * 1000), mass);
  const bool isMin = std::string(rule) == "min";
  const std::vector<double> exact = optimalValues(b, beta, isMin);
  for (double eps : {1e-4, 1e-8})
    expectCertified(b, beta, method, eps, exact, "eps " + std::to_string(eps));
}

INSTANTIATE_TEST_SUITE_P(
    Exact, CertifiedGuarantee,
    testing::Combine(testing::ValuesIn(kMethods), testing::Values(0.9, 0.99, 0.999),
                     testing::Values("min", "max"), testing::Values(1.0),
                     testing::Values(false)));

// Rows that lose mass, and a walk that is not the index order (the
// Gauss-Seidel modulus follows the walk).
INSTANTIATE_TEST_SUITE_P(
    Substochastic, CertifiedGuarantee,
    testing::Combine(testing::ValuesIn(kMethods), testing::Values(0.99),
                     testing::Values("max"), testing::Values(0.8),
                     testing::Values(false, true)));

// Every method keeps the guarantee on a slowly mixing model, the inexact
// policy iteration with its Krylov evaluation.
TEST(Certified, SlowlyMixingModelWithinEpsilonOfExact) {
  for (double beta : {0.9, 0.99, 0.999}) {
    for (const char* rule : {"min", "max"}) {
      modelBundle b = ringModel(60, rule, beta, 4);
      const std::vector<double> exact = optimalValues(b, beta, std::string(rule) == "min");
      for (certifiedMethod method : kMethods) {
        for (double eps : {1e-4, 1e-8})
          expectCertified(b, beta, method, eps, exact,
                          std::to_string(beta) + rule + std::to_string(eps) + " method " +
                              std::to_string(static_cast<int>(method)));
      }
    }
  }
}

// The bounds are what decides: the returned values are the midpoint, the
// last sweep alone is further from V* when the values still drift.
TEST(Certified, MidpointIsCloserThanTheLastSweep) {
  const double beta = 0.999;
  modelBundle b = stochasticModel(new zelvaneInterval(0, 19), "max", beta, 3);
  const std::vector<double> exact = optimalValues(b, beta, false);
  certifiedSettings st;
  st.epsilon = st.policyEpsilon = 1e-3;
  st.recordHistory = true;
  zelvane::certifiedSolved run = certifiedSolve(*b.model, certifiedMethod::valueIteration, st);
  solutionPtr sol(std::move(run.solution));
  const certifiedReport& out = run.report;
  ASSERT_NE(sol, nullptr);
  EXPECT_LE(largestGap(exact, sol->getValue()), 1e-3);
  // Far fewer sweeps than the sup-norm rule, which needs the change itself
  // below eps (1 - beta) / beta.
  EXPECT_LT(out.iterations, 2000);
  EXPECT_EQ(out.history.size(), static_cast<size_t>(out.iterations));
  EXPECT_EQ(out.history.back(), out.distance);
}

// Blocks of states are fixed by the model, so any thread count gives the
// same bits; the model is large enough to make several blocks.
// The ring model makes the inexact policy iteration use its Krylov
// evaluation, whose reductions are summed by blocks.
TEST(Certified, ThreadCountDoesNotChangeTheResult) {
  const int n = 45000;  // enough entries for the sweeps to use threads
  modelBundle random = stochasticModel(new zelvaneInterval(0, n - 1), "min", 0.8, 11);
  modelBundle ring = ringModel(n, "max", 0.99, 11);
  for (auto [method, model] :
       {std::make_pair(certifiedMethod::valueIteration, &random),
        std::make_pair(certifiedMethod::modifiedPolicyIteration, &random),
        std::make_pair(certifiedMethod::inexactPolicyIteration, &random),
        std::make_pair(certifiedMethod::inexactPolicyIteration, &ring)}) {
    modelBundle& b = *model;
    std::vector<double> values;
    std::vector<int> actions;
    int iterations = 0;
    for (int threads : {1, 2, 3, 0}) {
      certifiedSettings st;
      st.epsilon = st.policyEpsilon = 1e-5;
      solveOptions options;
      options.threads = threads;
      zelvane::certifiedSolved run = certifiedSolve(*b.model, method, st, options);
      solutionPtr sol(std::move(run.solution));
      const certifiedReport& out = run.report;
      ASSERT_NE(sol, nullptr);
      ASSERT_TRUE(out.converged);
      if (values.empty()) {
        values.assign(sol->getValue(), sol->getValue() + n);
        actions.assign(sol->getAction(), sol->getAction() + n);
        iterations = out.iterations;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(values.data(), sol->getValue(), n * sizeof(double))) << threads;
      EXPECT_EQ(actions, std::vector<int>(sol->getAction(), sol->getAction() + n));
      EXPECT_EQ(iterations, out.iterations);
    }
  }
}

TEST(Certified, ObserverSeesEveryImprovementAndCanStop) {
  modelBundle b = stochasticModel(new zelvaneInterval(0, 29), "max", 0.99, 5);
  std::vector<std::pair<int, double>> seen;
  certifiedSettings st;
  st.epsilon = st.policyEpsilon = 1e-12;
  st.recordHistory = true;
  solveOptions options;
  options.observer = [&](int k, double gap) {
    seen.emplace_back(k, gap);
    return k < 3;
  };
  zelvane::certifiedSolved run = certifiedSolve(*b.model, certifiedMethod::modifiedPolicyIteration, st, options);
  solutionPtr sol(std::move(run.solution));
  const certifiedReport& out = run.report;
  ASSERT_NE(sol, nullptr);
  EXPECT_TRUE(out.stopped);
  EXPECT_FALSE(out.converged);
  EXPECT_EQ(out.iterations, 3);
  EXPECT_EQ(out.sweeps, 3 + 2 * st.innerSweeps);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].first, 3);
  EXPECT_EQ(out.history, (std::vector<double>{seen[0].second, seen[1].second, seen[2].second}));
}

TEST(Certified, MaxIterEndsWithoutCertificate) {
  modelBundle b = stochasticModel(new zelvaneInterval(0, 29), "max", 0.999, 5);
  certifiedSettings st;
  st.epsilon = st.policyEpsilon = 1e-10;
  st.maxIter = 4;
  zelvane::certifiedSolved run = certifiedSolve(*b.model, certifiedMethod::gaussSeidel, st);
  solutionPtr sol(std::move(run.solution));
  const certifiedReport& out = run.report;
  ASSERT_NE(sol, nullptr);
  EXPECT_FALSE(out.converged);
  EXPECT_FALSE(out.stopped);
  EXPECT_EQ(out.iterations, 4);
  EXPECT_GT(out.distance, 2e-10);
}

// An epsilon below what doubles resolve at the size of the values: every
// method stops once its gap no longer shrinks, uncertified, long before
// maxIter, with values as close as the rounding allows.
TEST(Certified, UnreachableEpsilonStopsWhenTheGapStalls) {
  for (certifiedMethod method : {certifiedMethod::valueIteration, certifiedMethod::gaussSeidel,
                                 certifiedMethod::modifiedPolicyIteration,
                                 certifiedMethod::inexactPolicyIteration}) {
    modelBundle b = stochasticModel(new zelvaneInterval(0, 19), "max", 0.99, 11);
    for (int s = 0; s < 20; s++)
      for (int a = 0; a < 3; a++) b.reward->setEntry(s, a, 1e8);  // values near 1e10
    certifiedSettings st;
    st.epsilon = st.policyEpsilon = 1e-12;
    st.maxIter = 1000000;
    zelvane::certifiedSolved run = certifiedSolve(*b.model, method, st);
    solutionPtr sol(std::move(run.solution));
    const certifiedReport& out = run.report;
    ASSERT_NE(sol, nullptr);
    EXPECT_FALSE(out.converged);
    EXPECT_TRUE(out.stalled);
    EXPECT_LT(out.iterations, 20000);
    EXPECT_LT(out.distance, 1e-2);  // a few spacings of doubles near 1e10, times 1 / (1 - 0.99)
    EXPECT_GT(sol->getValue()[0], 9e9);
  }
}

TEST(Certified, RefusesModelsWithoutValidBounds) {
  struct refusal {
    const char* what;
    double beta;
    double extra;  // added to cell (0, 1) of action 0
  };
  for (const refusal& c : {refusal{"discount factor 1", 1.0, 0.0},
                           refusal{"negative entry", 0.9, -2.0},
                           refusal{"rows summing past 1/beta", 0.9, 0.5}}) {
    modelBundle b = stochasticModel(new zelvaneInterval(0, 4), "max", c.beta, 1);
    b.trans[0]->setEntry(0, 1, c.extra);
    certifiedSettings st;
    std::string err = captureStderr([&] {
      EXPECT_EQ(certifiedSolve(*b.model, certifiedMethod::valueIteration, st).solution, nullptr)
          << c.what;
    });
    EXPECT_EQ(err.rfind("Error in certifiedSolve: ", 0), 0u) << c.what << ": " << err;
  }
}

// Methods cross the Python seam by name: each name reads back to its
// method, and any other name is refused with its text in the message.
TEST(Certified, MethodsByName) {
  for (certifiedMethod method : kMethods)
    EXPECT_EQ(zelvane::certifiedMethodNamed(zelvane::certifiedMethodName(method)), method);
  EXPECT_EQ(zelvane::certifiedMethodNamed("ipi"), certifiedMethod::inexactPolicyIteration);
  try {
    zelvane::certifiedMethodNamed("vi");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'vi'"), std::string::npos) << e.what();
  }
}

}  // namespace
