/*
 * Tests diracDistribution, the point mass at a single value, both directly and through its
 * discreteDistribution and Distribution bases. The tests cover its moments, cdf, probability
 * lookup, Laplace transform and its derivative, rescale and copy keeping the Dirac type, sampling
 * that uses up no random numbers, and output that does not depend on the format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "capture.h"
#include "fileText.h"
#include "distributions/diracDistribution.h"

TEST(DiracDistribution, PointMassAnswers) {
  diracDistribution d(2.5);
  EXPECT_EQ(d.name, "diracDistribution");
  EXPECT_EQ(d.mean(), 2.5);
  // rate is 1/mean, here 1/2.5 = 0.4, and a point at 0 gives an infinite rate.
  EXPECT_EQ(d.rate(), 0.4);
  // moment(k) is value^k: 2.5^3 = 15.625, and any value to the power 0 is 1.
  EXPECT_EQ(d.moment(3), 15.625);
  EXPECT_EQ(d.moment(0), 1.0);
  // The cdf counts mass strictly below x, so it is 0 at the point itself and 1 just above it.
  EXPECT_EQ(d.cdf(2.5), 0.0);
  EXPECT_EQ(d.cdf(2.6), 1.0);
  EXPECT_EQ(d.getProba(2.5), 1.0);
  // Lookup by value allows a small tolerance: an offset of 1e-9 still finds the point, while 0.1
  // does not.
  EXPECT_EQ(d.getProba(2.5 + 1e-9), 1.0);
  EXPECT_EQ(d.getProba(2.6), 0.0);
  EXPECT_EQ(d.variance(), 0.0);
  // laplace(s) is exp(-s*value) = exp(-2*2.5), and dLaplace is -value times that.
  EXPECT_EQ(d.laplace(2), std::exp(-5.0));
  EXPECT_EQ(d.dLaplace(2), -2.5 * std::exp(-5.0));
  EXPECT_TRUE(d.hasMoment(10));
  EXPECT_EQ(d.toString(), "Dirac(2.5)");
  EXPECT_EQ(diracDistribution(0).rate(), std::numeric_limits<double>::infinity());
}

// Seen through its discrete base it is the one-point distribution.
TEST(DiracDistribution, IsAOnePointDiscreteDistribution) {
  diracDistribution dirac(4);
  discreteDistribution* d = &dirac;
  EXPECT_EQ(d->nbVals, 1);
  EXPECT_EQ(d->getValue(0), 4.0);
  EXPECT_EQ(d->getProbaByIndex(0), 1.0);
  EXPECT_EQ(d->getProba(4), 1.0);
  EXPECT_EQ(d->cdf(4.5), 1.0);
  EXPECT_TRUE(d->hasProperty("discreteDistribution"));
  Distribution* base = &dirac;
  EXPECT_EQ(base->mean(), 4.0);
  EXPECT_EQ(base->toString(), "Dirac(4)");
}

TEST(DiracDistribution, RescaleAndCopyStayDirac) {
  diracDistribution d(3);
  std::unique_ptr<diracDistribution> r(d.rescale(2));
  EXPECT_EQ(r->value, 6.0);
  EXPECT_EQ(r->mean(), 6.0);
  EXPECT_EQ(r->getValue(0), 6.0);
  // copy() through the discrete interface still gives a Dirac.
  std::unique_ptr<discreteDistribution> c(static_cast<discreteDistribution&>(d).copy());
  EXPECT_EQ(c->name, "diracDistribution");
  ASSERT_NE(dynamic_cast<diracDistribution*>(c.get()), nullptr);
  EXPECT_EQ(c->getValue(0), 3.0);
}

TEST(DiracDistribution, SamplingDrawsNoRandomNumbers) {
  diracDistribution d(-1.5);
  srandom(5);
  long first = random();
  srandom(5);
  double out[4];
  d.iidSample(4, out);
  EXPECT_EQ(d.sample(), -1.5);
  for (double x : out) EXPECT_EQ(x, -1.5);
  // After the draws, random() gives the first value of the reseeded stream, which shows that
  // neither sample() nor iidSample() called it.
  EXPECT_EQ(random(), first);
}

TEST(DiracDistribution, WriteIgnoresTheFormat) {
  diracDistribution d(0.5);
  // Every format gives the same line, with the point printed to six decimals.
  for (int format : {0, 5, 6})
    EXPECT_EQ(fileText([&](FILE* f) { d.write(f, format); }), "Dirac distribution at 0.500000\n")
        << "format " << format;
}
