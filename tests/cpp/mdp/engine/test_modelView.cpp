#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/engine/criterion.h"
#include "mdp/engine/modelView.h"
#include "mdp/testModel.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneSet.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Three states, two actions, both matrices present.
struct viewFixture {
  zelvaneInterval states{0, 2};
  zelvaneInterval actions{0, 1};
  sparseMatrix p0{3};
  sparseMatrix p1{3};
  sparseMatrix reward{3, 2};
  viewFixture() {
    for (int s = 0; s < 3; s++) {
      p0.setEntry(s, s, 1.0);
      p1.setEntry(s, (s + 1) % 3, 0.5);
      p1.setEntry(s, 0, 0.5);
    }
    reward.setEntry(0, 1, 0.1);
    reward.setEntry(0, 1, 0.2);
    reward.setEntry(1, 0, -0.0);
    reward.setEntry(2, 1, std::numeric_limits<double>::infinity());
    reward.setEntry(2, 0, 3.0);
  }
  std::vector<sparseMatrix*> trans() { return {&p0, &p1}; }
};

std::string buildError(genericMDP& model, bool expected) {
  modelView v;
  bool built = !expected;
  std::string err = captureStderr([&] { built = v.build(model, "who::op"); });
  EXPECT_EQ(built, expected);
  return err;
}

}  // namespace

// The view reads the same numbers the model gives through getEntry.
TEST(ModelView, RewardTableAndStepsMatchTheModel) {
  viewFixture f;
  testModel model("discrete", "min", &f.states, &f.actions, f.trans(), &f.reward);
  modelView v;
  ASSERT_TRUE(v.build(model, "who::op"));
  EXPECT_EQ(v.nbStates, 3);
  EXPECT_EQ(v.nbActions, 2);
  EXPECT_TRUE(v.statesInOrder());
  EXPECT_TRUE(v.actionsInOrder());
  for (int s = 0; s < 3; s++) {
    EXPECT_EQ(v.state(s), s);
    for (int a = 0; a < 2; a++) {
      EXPECT_TRUE(sameBits(v.rewardOf(s, a), f.reward.getEntry(s, a))) << s << "," << a;
      EXPECT_EQ(v.rewardRow(s)[a], v.rewardOf(s, a));
    }
  }
  EXPECT_EQ(v.matrix(1), &f.p1);
  double V[3] = {1.0, 2.0, 4.0};
  const zelvane::engine::discounted q{v, 0.5};
  EXPECT_EQ(q(2, 1, V), f.p1.evaluateValueState(V, 2) * 0.5 + f.reward.getEntry(2, 1));
  EXPECT_EQ(q(1, 0, V), 2.0 * 0.5 + 0.0);
}

// A set whose walk is not the index order is resolved once into the list of
// indices it meets.
TEST(ModelView, OtherWalksAreResolvedToIndices) {
  viewFixture f;
  zelvaneInterval a(0, 0);
  zelvaneInterval b(7, 8);
  zelvaneSet* members[] = {&a, &b};
  zelvaneSet uni(members, 2, zelvaneSet::UNION);
  testModel model("discrete", "min", &uni, &f.actions, f.trans(), &f.reward);
  modelView v;
  ASSERT_TRUE(v.build(model, "who::op"));
  EXPECT_FALSE(v.statesInOrder());
  // A union neither steps nor decodes: every visit is its first state.
  for (int k = 0; k < 3; k++) EXPECT_EQ(v.state(k), 0);
}

TEST(ModelView, RefusesModelsItCannotSweep) {
  viewFixture f;
  {
    testModel m("discrete", "min", &f.states, &f.actions, &f.reward);
    m.addMatrix(0, &f.p0);
    EXPECT_EQ(buildError(m, false), "Error in who::op: no transition matrix for action 1. No solution returned.\n");
  }
  {
    testModel m("discrete", "min", &f.states, &f.actions, f.trans(), nullptr);
    EXPECT_EQ(buildError(m, false), "Error in who::op: the model has no reward matrix. No solution returned.\n");
  }
  {
    sparseMatrix shortReward(2, 2);
    testModel m("discrete", "min", &f.states, &f.actions, f.trans(), &shortReward);
    EXPECT_EQ(buildError(m, false),
              "Error in who::op: the reward matrix has 2 rows, the model has 3 states. No solution returned.\n");
  }
  {
    sparseMatrix shortRows(2, 3);
    testModel m("discrete", "min", &f.states, &f.actions, std::vector<sparseMatrix*>{&f.p0, &shortRows}, &f.reward);
    EXPECT_EQ(buildError(m, false),
              "Error in who::op: the transition matrix of action 1 is 2x3, the model has 3 states. No solution returned.\n");
  }
  {
    int sizes[] = {2, -2};
    zelvaneBox open(2, sizes);
    testModel m("discrete", "min", &open, &f.actions, f.trans(), &f.reward);
    EXPECT_EQ(buildError(m, false),
              "Error in who::op: the state or action space is infinite or exceeds the range of linear indices. No solution returned.\n");
  }
}

// Extra columns are harmless until an entry lands past the last state: only
// that entry would make a sweep read outside the value vector.
TEST(ModelView, WideMatricesOnlyFailWithEntriesPastTheLastState) {
  viewFixture f;
  sparseMatrix wide(3, 5);
  wide.setEntry(0, 2, 1.0);
  wide.setEntry(2, 0, 1.0);
  testModel m("discrete", "min", &f.states, &f.actions, std::vector<sparseMatrix*>{&f.p0, &wide}, &f.reward);
  EXPECT_EQ(buildError(m, true), "");
  wide.setEntry(1, 3, 0.0);
  EXPECT_EQ(buildError(m, false),
            "Error in who::op: the transition matrix of action 1 is 3x5, the model has 3 states. No solution returned.\n");
}

// A reward matrix whose rows already are the dense table is read in place;
// any other gets a table of the view's own, with the same cells. While the
// view lives its matrices refuse to change, so it stays current.
TEST(ModelView, RewardsInPlaceAndMatricesHeldWhileTheViewLives) {
  viewFixture f;
  sparseMatrix dense(3, 2);
  for (int s = 0; s < 3; s++)
    for (int a = 0; a < 2; a++) dense.setEntry(s, a, s - 0.5 * a);
  sparseMatrix negativeZero(3, 2);
  for (int s = 0; s < 3; s++)
    for (int a = 0; a < 2; a++) negativeZero.setEntry(s, a, s == 1 && a == 0 ? -0.0 : 1.0);
  struct rewardCase {
    sparseMatrix* reward;
    bool inPlace;
  };
  for (const rewardCase& c : {rewardCase{&dense, true}, rewardCase{&negativeZero, false},
                              rewardCase{&f.reward, false}}) {
    testModel model("discrete", "max", &f.states, &f.actions, f.trans(), c.reward);
    modelView v;
    ASSERT_TRUE(v.build(model, "who::op"));
    EXPECT_EQ(v.rewardTable() == c.reward->values(), c.inPlace);
    for (int s = 0; s < 3; s++)
      for (int a = 0; a < 2; a++)
        EXPECT_TRUE(sameBits(v.rewardOf(s, a), c.reward->getEntry(s, a))) << s << "," << a;
  }

  testModel model("discrete", "max", &f.states, &f.actions, f.trans(), &dense);
  modelView v;
  ASSERT_TRUE(v.build(model, "who::op"));
  EXPECT_TRUE(v.current());
  double V[3] = {1.0, 2.0, 4.0};
  const zelvane::engine::discounted q{v, 0.5};
  EXPECT_EQ(q.at<false>(1, 1, V), q(1, 1, V));
  const double before = q(1, 1, V);
  EXPECT_THROW(f.p1.setEntry(1, 2, 0.25), zelvane::objectInUse);
  EXPECT_THROW(dense.setEntry(1, 1, 8.0), zelvane::objectInUse);
  EXPECT_TRUE(v.current());
  EXPECT_EQ(q(1, 1, V), before);
  EXPECT_EQ(f.p1.getNbElts(1), 2);
}

// A matrix that is both a reward table (read in place) and a transition
// matrix, in one model or in turn in two, reads right in both roles.
TEST(ModelView, MatricesInBothRoles) {
  zelvaneInterval two{0, 1};
  sparseMatrix half(2, 2);  // a dense table and a stochastic matrix at once
  sparseMatrix stay(2);
  for (int s = 0; s < 2; s++) {
    for (int a = 0; a < 2; a++) half.setEntry(s, a, 0.5);
    stay.setEntry(s, s, 1.0);
  }
  double V[2] = {1.0, 3.0};
  auto expectSteps = [&](genericMDP& model) {
    modelView v;
    ASSERT_TRUE(v.build(model, "who::op"));
    EXPECT_EQ(v.rewardTable(), model.getReward()->values());
    const zelvane::engine::discounted q{v, 0.5};
    for (int s = 0; s < 2; s++)
      for (int a = 0; a < 2; a++) {
        EXPECT_EQ(q.at<false>(s, a, V), q(s, a, V)) << s << "," << a;
        EXPECT_EQ(v.rewardOf(s, a), 0.5);
      }
  };
  testModel both("discrete", "max", &two, &two, {&half, &stay}, &half);
  expectSteps(both);
  testModel rewardOnly("discrete", "max", &two, &two, {&stay, &stay}, &half);
  expectSteps(rewardOnly);
  expectSteps(both);
}

// The sweeps leave the offsets test out when every action's table has the
// same kind of rows; each form gives the value read from the matrices. The
// matrices keep 64-bit offsets: their rows, of one length or not, read as
// mixed.
TEST(ModelView, KindsOfRowsReadAsTheMatrices) {
  zelvaneInterval three{0, 2};
  zelvaneInterval two{0, 1};
  sparseMatrix reward(3, 2);
  for (int s = 0; s < 3; s++)
    for (int a = 0; a < 2; a++) reward.setEntry(s, a, s - 0.25 * a);
  // Rows of one length per matrix (1 and 2), and rows of varying length.
  sparseMatrix one(3), pairs(3), varied(3), varied2(3);
  for (int s = 0; s < 3; s++) {
    one.setEntry(s, (s + 2) % 3, 1.0);
    pairs.setEntry(s, s, 0.25);
    pairs.setEntry(s, (s + 1) % 3, 0.75);
    for (int k = 0; k <= s; k++) {
      varied.setEntry(s, k, 1.0 / (s + 1));
      varied2.setEntry(s, 2 - k, 0.5 / (s + 1));
    }
  }
  struct kindCase {
    std::vector<sparseMatrix*> trans;
    rowsKind kind;
  };
  double V[3] = {1.0, -2.0, 0.5};
  for (const kindCase& c : {kindCase{{&one, &pairs}, rowsKind::mixed},
                            kindCase{{&varied, &varied2}, rowsKind::mixed},
                            kindCase{{&one, &varied}, rowsKind::mixed}}) {
    testModel model("discrete", "max", &three, &two, c.trans, &reward);
    modelView v;
    ASSERT_TRUE(v.build(model, "who::op"));
    EXPECT_EQ(v.kindOfRows(), c.kind);
    const zelvane::engine::discounted q{v, 0.5};
    for (int s = 0; s < 3; s++)
      for (int a = 0; a < 2; a++) {
        const double live = q(s, a, V);
        EXPECT_TRUE(sameBits(q.at<false>(s, a, V), live));
        if (c.kind == rowsKind::uniform) EXPECT_TRUE(sameBits((q.at<false, rowsKind::uniform>(s, a, V)), live));
        if (c.kind == rowsKind::narrow) EXPECT_TRUE(sameBits((q.at<false, rowsKind::narrow>(s, a, V)), live));
        // The sweeps read the state-major copy of the matrices.
        ASSERT_TRUE(v.stateMajor());
        EXPECT_TRUE(sameBits((q.at<false, rowsKind::stateMajor>(s, a, V)), live));
      }
  }
}

// The sweeps read a state-major copy of the matrices (row s*A + a: row s
// of action a, entries in stored order), kept by the model while its
// matrices are unchanged and made again after any change.
TEST(ModelView, StateMajorCopyKeptWhileTheMatricesAreUnchanged) {
  viewFixture f;
  testModel model("discrete", "min", &f.states, &f.actions, f.trans(), &f.reward);
  {
    modelView v, again;
    ASSERT_TRUE(v.build(model, "who::op"));
    ASSERT_TRUE(v.stateMajor());
    const stateMajorRows& t = v.stateMajorTable();
    const int64_t off[] = {0, 1, 3, 4, 6, 7, 9};
    const int cols[] = {0, 1, 0, 1, 2, 0, 2, 0, 0};
    for (int k = 0; k < 7; k++) EXPECT_EQ(t.off[k], off[k]);
    for (int k = 0; k < 9; k++) EXPECT_EQ(t.cols[k], cols[k]);
    EXPECT_EQ(v.rowLength(1, 1), 2);
    ASSERT_TRUE(again.build(model, "who::op"));
    EXPECT_EQ(again.stateMajorTable().off, t.off);
  }
  const auto kept = model.solverLayout;
  f.p1.addToEntry(2, 0, 0.25);  // in place: the matrix keeps its arrays
  modelView fresh;
  ASSERT_TRUE(fresh.build(model, "who::op"));
  EXPECT_NE(model.solverLayout, kept);
  double V[3] = {1.0, 2.0, 4.0};
  const zelvane::engine::discounted q{fresh, 0.5};
  EXPECT_TRUE(sameBits(q.at<false, rowsKind::stateMajor>(2, 1, V), q(2, 1, V)));
  EXPECT_EQ(q(2, 1, V), (4.0 * 0.5 + 1.0 * 0.75) * 0.5 + f.reward.getEntry(2, 1));
}
