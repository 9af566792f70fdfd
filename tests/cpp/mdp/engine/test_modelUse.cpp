// Models, sets and matrices held by solves and exports: changes refused,
// deletions deferred, and solves of one model on several threads that give
// the bits of one solve alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "io/petscExport.h"
#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/engine/modelUse.h"
#include "sets/zelvaneInterval.h"
#include "solutions/feedbackSolutionMDP.h"

namespace {

using zelvane::objectInUse;
using zelvane::engine::modelUse;

// A matrix, a set and a model that say when they are deleted.
struct countedMatrix : sparseMatrix {
  bool* gone;
  countedMatrix(int n, bool* flag) : sparseMatrix(n), gone(flag) {}
  ~countedMatrix() override { *gone = true; }
};
struct countedInterval : zelvaneInterval {
  bool* gone;
  countedInterval(int lo, int hi, bool* flag) : zelvaneInterval(lo, hi), gone(flag) {}
  ~countedInterval() override { *gone = true; }
};
struct countedModel : discountedMDP {
  bool* gone;
  countedModel(zelvaneSet* s, zelvaneSet* a, std::vector<sparseMatrix*> t, sparseMatrix* r, bool* flag)
      : discountedMDP("max", s, a, t, r, 0.5), gone(flag) {}
  ~countedModel() override { *gone = true; }
};

// Every changing operation of a held matrix or model throws, changes
// nothing, and works again once the use ends.
TEST(ModelUse, ChangesAreRefusedWhileHeld) {
  modelBundle b = twoStateModel("max");
  averageMDP average("max", b.states.get(), b.actions.get(), b.transPointers(), b.reward.get());
  sparseMatrix& p0 = *b.trans[0];
  sparseMatrix& r = *b.reward;
  int one[1] = {0};
  double x[1] = {0.5};
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"setEntry", [&] { p0.setEntry(0, 1, 0.5); }},
      {"addToEntry", [&] { p0.addToEntry(0, 0, 0.5); }},
      {"normalize", [&] { p0.normalize(); }},
      {"appendRow", [&] { p0.appendRow(1, one, x, 1); }},
      {"reserve", [&] { p0.reserve(10); }},
      {"reward setEntry", [&] { r.setEntry(0, 0, 9.0); }},
      {"addMatrix", [&] { b.model->addMatrix(0, &p0); }},
      {"deleMatrix", [&] { b.model->deleMatrix(0); }},
      {"clearRew", [&] { b.model->clearRew(); }},
      {"changeIndex", [&] { average.changeIndex(1); }},
  };
  std::unique_ptr<feedbackSolutionMDP> alone;
  captureStdout([&] { alone.reset(b->valueIteration(1e-9, 100)); });
  {
    modelUse a(*b.model);
    modelUse c(average);
    for (const auto& [name, change] : changes) EXPECT_THROW(change(), objectInUse) << name;
    EXPECT_EQ(p0.getNbElts(0), 1);
    EXPECT_EQ(r.getEntry(0, 0), 1.0);
    // Solves and exports still run while others hold the model.
    std::unique_ptr<feedbackSolutionMDP> held;
    captureStdout([&] { held.reset(b->valueIteration(1e-9, 100)); });
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::memcmp(held->getValue(), alone->getValue(), 2 * sizeof(double)), 0);
  }
  EXPECT_TRUE(p0.setEntry(0, 1, 0.0));
  average.changeIndex(1);
  b.model->addMatrix(0, &p0);
}

// A deletion asked for while a solve holds the object happens when the
// last use ends; an idle object goes at once.
TEST(ModelUse, DeletionWaitsForTheLastUse) {
  bool matrixGone = false, rewardGone = false, setGone = false, modelGone = false, idleGone = false;
  bool factorGone = false;
  // Actions: the product of one interval, which goes with the model's use.
  auto* factor = new countedInterval(0, 0, &factorGone);
  zelvaneSet* factors[1] = {factor};
  zelvaneSet actions(factors, 1, zelvaneSet::PRODUCT);
  auto* states = new countedInterval(0, 1, &setGone);
  auto* p = new countedMatrix(2, &matrixGone);
  p->setEntry(0, 1, 1.0);
  p->setEntry(1, 0, 1.0);
  auto* r = new sparseMatrix(2, 1);
  r->setEntry(0, 0, 1.0);
  auto* model = new countedModel(states, &actions, {p}, r, &modelGone);
  // Another model shares the matrix; its deleMatrix defers the deletion.
  auto* other = new discountedMDP("max", states, &actions, {p}, new countedMatrix(2, &rewardGone), 0.5);
  {
    modelUse outer(*model);
    modelUse inner(*model);
    other->deleMatrix(0);
    zelvane::dispose(static_cast<zelvaneSet*>(states));
    zelvane::dispose(static_cast<genericMDP*>(model));
    zelvane::dispose(static_cast<zelvaneSet*>(factor));
    EXPECT_FALSE(matrixGone || setGone || modelGone || factorGone);
    inner.release();
    EXPECT_FALSE(matrixGone || setGone || modelGone || factorGone);
  }
  EXPECT_TRUE(matrixGone && setGone && modelGone && factorGone);
  other->clearRew();
  EXPECT_TRUE(rewardGone);
  delete other;
  delete r;
  zelvane::dispose(new countedMatrix(1, &idleGone));
  EXPECT_TRUE(idleGone);
}

// A matrix read as one solve's reward table serves as another's transition
// matrix meanwhile: both only read it.
TEST(ModelUse, RewardTableServesAsTransitionMatrixMeanwhile) {
  zelvaneInterval two(0, 1);
  sparseMatrix table(2, 2);
  for (int s = 0; s < 2; s++)
    for (int a = 0; a < 2; a++) table.setEntry(s, a, 0.5);
  sparseMatrix stay(2);
  stay.setEntry(0, 0, 1.0);
  stay.setEntry(1, 1, 1.0);
  discountedMDP rewardUser("max", &two, &two, {&stay, &stay}, &table, 0.5);
  discountedMDP transitionUser("max", &two, &two, {&table, &stay}, &table, 0.5);
  {
    modelUse a(rewardUser);
    modelUse b(transitionUser);
    EXPECT_FALSE(table.inUse.idle());
    EXPECT_NE(table.columns(), nullptr);
  }
  EXPECT_TRUE(table.inUse.idle());
  EXPECT_TRUE(stay.inUse.idle());
}

// Solves of one model on four threads at once, the model filled out of
// turn so that the first use packs it, and an export beside them: every
// solve gives the bits of the solve alone.
TEST(ModelUse, ConcurrentSolvesOfOneModelAgree) {
  const int n = 3000;
  auto build = [&](modelBundle& b) {
    b.states.reset(new zelvaneInterval(0, n - 1));
    b.actions.reset(new zelvaneInterval(0, 1));
    for (int a = 0; a < 2; a++) b.trans.emplace_back(new sparseMatrix(n));
    b.reward.reset(new sparseMatrix(n, 2));
    for (int k = 0; k < 3; k++)  // pass by pass: rows filled out of turn
      for (int s = 0; s < n; s++)
        for (int a = 0; a < 2; a++) b.trans[a]->setEntry(s, (s * (k + 2) + a) % n, 1.0 / 3);
    for (int s = 0; s < n; s++)
      for (int a = 0; a < 2; a++) b.reward->setEntry(s, a, (s % 7) + a * 0.25);
    b.build("max", 0.9);
  };
  modelBundle alone, shared;
  build(alone);
  build(shared);
  std::unique_ptr<feedbackSolutionMDP> expected;
  captureStdout([&] { expected.reset(alone->valueIteration(1e-10, 10000)); });
  ASSERT_NE(expected, nullptr);
  std::vector<std::unique_ptr<feedbackSolutionMDP>> results(4);
  const std::string prefix = ::testing::TempDir() + "modelUse-";
  captureStdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&, t] {
        results[t].reset(t % 2 == 0 ? shared->valueIteration(1e-10, 10000)
                                    : shared->policyIterationModified(1e-10, 10000, 1e-10, 5000));
      });
    threads.emplace_back([&] { exportPetsc(*shared.model, prefix); });
    for (std::thread& t : threads) t.join();
  });
  for (int t = 0; t < 4; t += 2) {
    ASSERT_NE(results[t], nullptr);
    EXPECT_EQ(std::memcmp(results[t]->getValue(), expected->getValue(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(results[t]->getAction(), expected->getAction(), n * sizeof(int)), 0);
  }
  EXPECT_EQ(std::memcmp(results[1]->getValue(), results[3]->getValue(), n * sizeof(double)), 0);
  EXPECT_TRUE(shared.trans[0]->inUse.idle() && shared.reward->inUse.idle());
  EXPECT_TRUE(shared.trans[0]->setEntry(0, 0, 0.0));
  for (const char* file : {"P.bin", "g.bin", "meta.json"}) std::remove((prefix + file).c_str());
}

}  // namespace
