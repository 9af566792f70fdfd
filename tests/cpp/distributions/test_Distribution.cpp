/*
 * Tests the behaviour that all distributions share through the Distribution base: the property
 * table for each kind, uniform and exponential draws built on random(), the generic L1 distance,
 * and iidSample. Calling srandom with the same seed replays the same random() stream, so each
 * expected value is computed from that stream first and then compared with the method under test
 * after reseeding. The generic distance prints a line naming both kinds on stdout, and the tests
 * capture that output and check it along with the returned number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "capture.h"
#include "distributionPair.h"
#include "distributions/diracDistribution.h"
#include "distributions/discreteDistribution.h"
#include "distributions/geometricDistribution.h"

namespace {

struct propertyCase {
  const char* kind;
  const char* property;
  bool expected;
};

// gtest uses this to name a failing parameter in readable form instead of as raw bytes.
void PrintTo(const propertyCase& c, std::ostream* os) { *os << c.kind << " has " << c.property; }

// Any kind name other than the two tested here falls through to the two-point discrete
// distribution on {0, 1}.
std::unique_ptr<Distribution> makeKind(const std::string& kind) {
  if (kind == "geometric") return std::make_unique<geometricDistribution>(0.5);
  if (kind == "dirac") return std::make_unique<diracDistribution>(1.0);
  double v[2] = {0, 1};
  double p[2] = {0.5, 0.5};
  return std::make_unique<discreteDistribution>(2, v, p);
}

class DistributionProperty : public testing::TestWithParam<propertyCase> {};

}  // namespace

TEST_P(DistributionProperty, FollowsTheKindTable) {
  const propertyCase& c = GetParam();
  std::unique_ptr<Distribution> d = makeKind(c.kind);
  // Known properties must answer without writing anything to stderr; unknown ones are covered by
  // the next test.
  std::string err = captureStderr([&] { EXPECT_EQ(d->hasProperty(c.property), c.expected); });
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DistributionProperty,
                         testing::Values(propertyCase{"discrete", "discreteDistribution", true},
                                         propertyCase{"discrete", "discrete", true},
                                         propertyCase{"discrete", "continuous", false},
                                         propertyCase{"dirac", "discreteDistribution", true},
                                         propertyCase{"dirac", "discrete", true},
                                         propertyCase{"geometric", "discreteDistribution", false},
                                         propertyCase{"geometric", "discrete", true},
                                         propertyCase{"geometric", "continuous", false}));

TEST(Distribution, UnknownPropertyIsAnErrorAndFalse) {
  geometricDistribution g(0.5);
  bool answer = true;
  std::string err = captureStderr([&] { answer = g.hasProperty("finite"); });
  EXPECT_FALSE(answer);
  EXPECT_EQ(err, "Error in Distribution::hasProperty(): property finite not known. False returned in doubt.\n");
}

TEST(Distribution, UniformDrawIsRandomTimesTwoToTheMinus31) {
  srandom(12345);
  // random() returns values in [0, 2^31 - 1], so scaling a draw by 2^-31 gives a uniform value in
  // [0, 1).
  long r[3] = {random(), random(), random()};
  srandom(12345);
  for (long x : r) EXPECT_EQ(Distribution::u_0_1(), std::ldexp(static_cast<double>(x), -31));
}

TEST(Distribution, ExponentialIsMinusMeanTimesLogOfTheDraw) {
  srandom(99);
  long r = random();
  while (r == 0) r = random();
  srandom(99);
  EXPECT_EQ(Distribution::exponential(2.5), -2.5 * std::log(std::ldexp(static_cast<double>(r), -31)));
  // The empirical mean of many draws is close to the requested mean.
  srandom(7);
  double sum = 0.0;
  for (int i = 0; i < 20000; i++) sum += Distribution::exponential(3.0);
  // The standard error of the mean of 20000 draws with mean 3 is 3/sqrt(20000), about 0.021, so
  // the 0.1 tolerance allows nearly five standard errors.
  EXPECT_NEAR(sum / 20000, 3.0, 0.1);
}

// The generic distance announces itself on stdout and then dispatches on
// the two kinds.
TEST(Distribution, GenericL1DistanceDispatchesOnKinds) {
  // a is (1/2, 1/2) and b is (1/2, 1/4, 1/4), so the L1 distance is |0.5-0.5| + |0.5-0.25| +
  // |0-0.25| = 0.5.
  distributionPair pair;
  discreteDistribution& a = pair.a;
  discreteDistribution& b = pair.b;
  geometricDistribution g(0.5);
  diracDistribution dirac(0.0);
  Distribution* da = &a;
  double result = -1;

  // Called through a Distribution pointer, so the generic overload runs, prints its line and then
  // reaches the discrete-discrete distance.
  std::string out = captureStdout([&] { result = da->distanceL1(static_cast<Distribution*>(&b)); });
  EXPECT_EQ(out, "Ok I'm computing a distance between a discreteDistribution and a discreteDistribution\n");
  EXPECT_DOUBLE_EQ(result, 0.5);

  // Discrete against geometric, in both orders: |0.5-0.5| + |0.5-0.25| +
  // the geometric tail 0.5^2.
  out = captureStdout([&] { result = da->distanceL1(&g); });
  EXPECT_EQ(out, "Ok I'm computing a distance between a discreteDistribution and a geometricDistribution\n");
  EXPECT_DOUBLE_EQ(result, 0.5);
  out = captureStdout([&] { result = g.distanceL1(da); });
  EXPECT_EQ(out, "Ok I'm computing a distance between a geometricDistribution and a discreteDistribution\n");
  EXPECT_DOUBLE_EQ(result, 0.5);

  // A Dirac is a one-point discrete distribution: |1 - 0.5| + 0.5.
  out = captureStdout([&] { result = static_cast<Distribution*>(&dirac)->distanceL1(da); });
  EXPECT_EQ(out, "Ok I'm computing a distance between a diracDistribution and a discreteDistribution\n");
  EXPECT_DOUBLE_EQ(result, 1.0);

  geometricDistribution h(0.25);
  // No formula is dispatched for two geometric laws; the call prints a second line and returns 0.
  out = captureStdout([&] { result = g.distanceL1(&h); });
  EXPECT_EQ(out,
            "Ok I'm computing a distance between a geometricDistribution and a geometricDistribution\n"
            "... not implemented.\n");
  EXPECT_EQ(result, 0.0);
}

TEST(Distribution, IidSampleFillsWithSuccessiveDraws) {
  geometricDistribution g(0.7);
  srandom(3);
  double expected[5];
  // The expected values are five successive sample() calls from seed 3; iidSample must use exactly
  // the same draws, in the same order.
  for (double& x : expected) x = g.sample();
  srandom(3);
  double out[5];
  g.iidSample(5, out);
  for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], expected[i]);
}
