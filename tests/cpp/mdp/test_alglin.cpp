#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mdp/alglin.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Alglin, NormIsTheLargestAbsoluteDifference) {
  double a[] = {1.0, -2.0, 3.5, 0.0};
  double b[] = {0.5, 1.0, 3.0, 0.0};
  EXPECT_EQ(Norm(a, b, 4), 3.0);
  EXPECT_EQ(Norm(a, a, 4), 0.0);
  // Only the first n entries count.
  EXPECT_EQ(Norm(a, b, 1), 0.5);
  // n <= 0: nothing to compare, the starting 0.0.
  EXPECT_EQ(Norm(a, b, 0), 0.0);
  EXPECT_EQ(Norm(a, b, -3), 0.0);
}

TEST(Alglin, NormIgnoresNaNDifferences) {
  double a[] = {kNaN, 1.0, kInf};
  double b[] = {0.0, 3.0, kInf};  // inf - inf is NaN too
  EXPECT_EQ(Norm(a, b, 3), 2.0);
  double c[] = {kNaN};
  double d[] = {1.0};
  EXPECT_EQ(Norm(c, d, 1), 0.0);
  double e[] = {kInf, 0.0};
  double f[] = {0.0, 0.0};
  EXPECT_EQ(Norm(e, f, 2), kInf);
}

TEST(Alglin, SpanIsMaxMinusMinOfTheDifferences) {
  double a[] = {1.0, -2.0, 3.0};
  double zero[] = {0.0, 0.0, 0.0};
  EXPECT_EQ(Span(a, zero, 3), 5.0);
  EXPECT_EQ(Span(a, a, 3), 0.0);
  EXPECT_EQ(Span(a, zero, 1), 0.0);

  double hi = 0.0;
  double lo = 0.0;
  EXPECT_EQ(SpanRecup(a, zero, 3, &hi, &lo), 5.0);
  EXPECT_EQ(hi, 3.0);
  EXPECT_EQ(lo, -2.0);

  // Both extremes start at the first difference, even when it is the
  // largest or the smallest.
  double down[] = {4.0, 3.0, 2.0, 1.0};
  EXPECT_EQ(SpanRecup(down, zero, 3, &hi, &lo), 2.0);
  EXPECT_EQ(hi, 4.0);
  EXPECT_EQ(lo, 2.0);
  EXPECT_EQ(SpanRecup(a, zero, 1, &hi, &lo), 0.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(lo, 1.0);
}

TEST(Alglin, SpanWithNaN) {
  double zero[] = {0.0, 0.0, 0.0};
  // A NaN after the first difference is never taken as an extreme.
  double later[] = {1.0, kNaN, -1.0};
  double hi = 0.0;
  double lo = 0.0;
  EXPECT_EQ(SpanRecup(later, zero, 3, &hi, &lo), 2.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(lo, -1.0);
  // A NaN first difference sticks: no comparison can replace it.
  double first[] = {kNaN, 5.0, -5.0};
  EXPECT_TRUE(std::isnan(SpanRecup(first, zero, 3, &hi, &lo)));
  EXPECT_TRUE(std::isnan(hi));
  EXPECT_TRUE(std::isnan(lo));
  EXPECT_TRUE(std::isnan(Span(first, zero, 3)));
}
