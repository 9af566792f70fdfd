/*
 * Checks a table of Q-values indexed by state and action: bad counts, zero start, stored values,
 * the printed listing, and epsilon-greedy and Boltzmann action selection. The selection tests
 * reseed rand() and replay the same draws in the test, so each expected action comes from the very
 * numbers the object consumes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "solutions/feedbackQValueMDP.h"
#include "capture.h"

namespace {

const std::string kQHeader =
    "#############################################\n"
    "# - column 1: index of the state\n"
    "# - column 2: index of the action \n"
    "# - column 3: Value\n"
    "#\n";
const std::string kQFooter = "#############################################\n";

void setRow(feedbackQValueMDP& q, int s, const std::vector<double>& row) {
  for (size_t a = 0; a < row.size(); a++) q.setValueIndex(s, (int)a, row[a]);
}

}  // namespace

// A negative count surfaces as std::bad_array_new_length, the exception of an array new with a
// negative length.
TEST(FeedbackQValueMDP, NegativeCountsThrow) {
  EXPECT_THROW(feedbackQValueMDP(-1, 3), std::bad_array_new_length);
  EXPECT_THROW(feedbackQValueMDP(3, -1), std::bad_array_new_length);
  // Without states the action count is never examined.
  EXPECT_NO_THROW(feedbackQValueMDP(0, -5));
}

TEST(FeedbackQValueMDP, TableStartsAtZeroAndStoresValues) {
  feedbackQValueMDP q(2, 3);
  for (int s = 0; s < 2; s++)
    for (int a = 0; a < 3; a++) EXPECT_EQ(q.getValueIndex(s, a), 0.0);
  q.setValueIndex(1, 2, -3.5);
  EXPECT_EQ(q.getValueIndex(1, 2), -3.5);
  EXPECT_EQ(q.getValueIndex(1, 1), 0.0);
}

TEST(FeedbackQValueMDP, WriteQValue) {
  feedbackQValueMDP q(2, 2);
  setRow(q, 0, {0.5, -1.25});
  setRow(q, 1, {10.0, 123.456789});
  // Rows go state by state, action within state, with the value right-aligned in eleven columns
  // with six decimals: 123.456789 fills ten of them, -1.25 prints as "  -1.250000".
  EXPECT_EQ(captureStdout([&] { q.writeQValue(); }),
            kQHeader +
                "0 0\t   0.500000\n"
                "0 1\t  -1.250000\n"
                "1 0\t  10.000000\n"
                "1 1\t 123.456789\n" +
                kQFooter);

  feedbackQValueMDP empty(3, 0);
  EXPECT_EQ(captureStdout([&] { empty.writeQValue(); }), kQHeader + kQFooter);
}

TEST(FeedbackQValueMDP, EpsilonZeroAlwaysGreedyLargestLowestIndex) {
  feedbackQValueMDP q(2, 4);
  setRow(q, 0, {1.0, 3.0, -2.0, 3.0});  // tie at 3.0: lowest index wins
  setRow(q, 1, {-1.0, -1.0, -1.0, -1.0});
  // With epsilon 0 the draw is compared against 1 - epsilon = 1 and the greedy action is expected
  // on every call; in state 1 all four values tie, so action 0 comes back.
  srand(12345);
  for (int i = 0; i < 500; i++) {
    ASSERT_EQ(q.epsilonGreedy(0, 0.0), 1);
    ASSERT_EQ(q.epsilonGreedy(1, 0.0), 0);
  }
}

TEST(FeedbackQValueMDP, EpsilonOneExploresOtherActions) {
  feedbackQValueMDP two(1, 2);
  setRow(two, 0, {1.0, 0.0});
  srand(12345);
  // With two actions the rejection draws can settle only on action 1, the one that is not greedy,
  // so every exploring call returns it.
  for (int i = 0; i < 500; i++) ASSERT_EQ(two.epsilonGreedy(0, 1.0), 1);

  feedbackQValueMDP three(1, 3);
  setRow(three, 0, {0.0, 5.0, 0.0});
  srand(2024);
  int seen[3] = {0, 0, 0};
  // Greedy is action 1, so exploration must land on 0 or 2; more than 200 each out of 600 shows
  // both are reached.
  for (int i = 0; i < 600; i++) {
    int a = three.epsilonGreedy(0, 1.0);
    ASSERT_TRUE(a == 0 || a == 2) << a;
    seen[a]++;
  }
  EXPECT_GT(seen[0], 200);
  EXPECT_GT(seen[2], 200);

  // A single action has no other action to explore: it is returned.
  feedbackQValueMDP one(1, 1);
  srand(1);
  for (int i = 0; i < 50; i++) ASSERT_EQ(one.epsilonGreedy(0, 1.0), 0);
}

// The choice is a fixed function of the rand() sequence: one draw against
// 1 - epsilon, then rejection draws scaled by 2147483647.0 until one differs
// from the greedy action.
TEST(FeedbackQValueMDP, EpsilonGreedyFollowsTheRandSequence) {
  feedbackQValueMDP q(1, 3);
  setRow(q, 0, {0.0, 0.0, 9.0});
  const double eps = 0.4;
  srand(77);
  std::vector<int> got;
  for (int i = 0; i < 300; i++) got.push_back(q.epsilonGreedy(0, eps));
  srand(77);
  for (int i = 0; i < 300; i++) {
    int expected = 2;
    if (1.0 - eps < rand() / 2147483647.0) {
      do {
        int r = rand();
        // A draw equal to the divisor scales to exactly 1 and would give action 3; it maps to 0
        // instead, keeping the choice in 0..2.
        expected = r == 2147483647 ? 0 : (int)(3 * (r / 2147483647.0));
      } while (expected == 2);
    }
    ASSERT_EQ(got[i], expected) << "call " << i;
  }
}

// Equal values give equal weights, so each share is 1/4 and the cumulative shares are 0.25, 0.5,
// 0.75 and 1; the action is the first whose cumulative share is not below the draw.
TEST(FeedbackQValueMDP, BoltzmannEqualValuesUseCumulativeShares) {
  feedbackQValueMDP q(1, 4);
  setRow(q, 0, {2.0, 2.0, 2.0, 2.0});
  srand(99);
  std::vector<int> got;
  for (int i = 0; i < 400; i++) got.push_back(q.boltzmann(0, 0.7));
  srand(99);
  int seen[4] = {0, 0, 0, 0};
  for (int i = 0; i < 400; i++) {
    double u = rand() / 2147483647.0;
    int expected = 0;
    while ((expected + 1) / 4.0 < u) expected++;
    ASSERT_EQ(got[i], expected) << "u = " << u;
    seen[got[i]]++;
  }
  for (int a = 0; a < 4; a++) EXPECT_GT(seen[a], 50);
}

// Weights go as exp(-Q/T): at T = 0.01 actions 0 and 2 weigh exp(-500) against exp(0) = 1 for
// action 1, too little for any of these 200 draws to reach.
TEST(FeedbackQValueMDP, BoltzmannFavoursLowValues) {
  feedbackQValueMDP q(1, 3);
  setRow(q, 0, {5.0, 0.0, 5.0});
  srand(5);
  for (int i = 0; i < 200; i++) ASSERT_EQ(q.boltzmann(0, 0.01), 1);
}

// When every weight underflows to 0 or overflows to infinity the shares are
// not numbers and action 0 is returned, whatever the draw.
TEST(FeedbackQValueMDP, BoltzmannDegenerateWeightsGiveActionZero) {
  struct Case {
    std::vector<double> row;
    double temperature;
  };
  const Case cases[] = {
      {{1000.0, 1000.0, 1000.0}, 1.0},     // exp(-1000) underflows
      {{-1000.0, -1000.0, -900.0}, 1.0},   // exp(1000) overflows
      {{1.0, 2.0, 3.0}, 1e-310},           // -Q/T is -inf
      {{-1.0, -2.0, -3.0}, 1e-310},        // -Q/T is +inf
  };
  feedbackQValueMDP q(1, 3);
  srand(31);
  for (const Case& c : cases) {
    setRow(q, 0, c.row);
    for (int i = 0; i < 100; i++)
      ASSERT_EQ(q.boltzmann(0, c.temperature), 0) << c.row[0];
  }
}
