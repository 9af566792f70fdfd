/*
 * Tests geometricDistribution, the law on 0, 1, 2, ... with P(k) = (1-p) p^k, where p is the
 * parameter, as the printed form shows. The tests cover its moments up to order 4, cdf, point
 * probabilities and Laplace transform, the edge parameters 0 and 1, how parameters outside [0,1)
 * are reported, rescale, and sampling as the floor of an exponential with the empirical law
 * checked. written() runs write() on a stream and returns the text.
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
#include "distributions/geometricDistribution.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string written(Distribution& d, int format) {
  return fileText([&](FILE* f) { d.write(f, format); });
}
}  // namespace

TEST(GeometricDistribution, HalfParameter) {
  geometricDistribution g(0.5);
  EXPECT_EQ(g.name, "geometricDistribution");
  EXPECT_EQ(g.proba, 0.5);
  // For p = 0.5: mean p/(1-p) = 1, variance p/(1-p)^2 = 2, and moment(2) = 2 + 1^2 = 3.
  EXPECT_EQ(g.mean(), 1.0);
  EXPECT_EQ(g.rate(), 1.0);
  EXPECT_EQ(g.moment(0), 1.0);
  EXPECT_EQ(g.moment(1), 1.0);
  EXPECT_EQ(g.moment(2), 3.0);
  EXPECT_EQ(g.moment(3), 13.0);
  EXPECT_EQ(g.moment(4), 75.0);
  EXPECT_EQ(g.variance(), 2.0);
  // The cdf is strict: cdf(1) = P(0) = 0.5, and cdf(2.7) = P(0) + P(1) = 0.5 + 0.25.
  EXPECT_EQ(g.cdf(0), 0.0);
  EXPECT_EQ(g.cdf(1), 0.5);
  EXPECT_EQ(g.cdf(2.7), 0.75);
  // No mass below 0.
  EXPECT_EQ(g.cdf(-1), 0.0);
  // P(2) = 0.5 * 0.5^2 = 0.125; a non-integer or negative point has probability 0.
  EXPECT_EQ(g.getProba(2), 0.125);
  EXPECT_EQ(g.getProba(2.5), 0.0);
  EXPECT_EQ(g.getProba(-1), 0.0);
  EXPECT_EQ(g.laplace(0), 1.0);
  // laplace(s) = (1-p)/(1 - p e^-s); at s = ln 2 this is 0.5/(1 - 0.25).
  EXPECT_DOUBLE_EQ(g.laplace(std::log(2.0)), 0.5 / 0.75);
  EXPECT_DOUBLE_EQ(g.dLaplace(0), -1.0);  // minus the mean
  EXPECT_TRUE(g.hasMoment(3));
  EXPECT_EQ(g.toString(), "Geometric(0..infty,0.5)");
}

TEST(GeometricDistribution, HigherMomentsWarnAndGiveZero) {
  geometricDistribution g(0.5);
  // Orders above 4 and negative orders both warn on stderr and return 0.
  for (int k : {5, -1}) {
    double m = -1;
    std::string err = captureStderr([&] { m = g.moment(k); });
    EXPECT_EQ(m, 0.0);
    EXPECT_EQ(err,
              "Wwarning in geometricDistribution: cannot computemoment of order > 4 for geometric law. 0.0 "
              "assumed.\n");
  }
}

TEST(GeometricDistribution, ZeroParameterIsThePointAtZero) {
  // With p = 0 all the mass is at 0: the mean is 0, the rate is infinite, and the cdf jumps to 1
  // only above 0.
  geometricDistribution g(0);
  EXPECT_EQ(g.mean(), 0.0);
  EXPECT_EQ(g.rate(), kInf);
  EXPECT_EQ(g.cdf(0.5), 0.0);
  EXPECT_EQ(g.cdf(1), 1.0);
  srandom(11);
  for (int i = 0; i < 50; i++) EXPECT_EQ(g.sample(), 0.0);
}

TEST(GeometricDistribution, ParameterOneIsTheLawAtInfinity) {
  std::unique_ptr<geometricDistribution> g;
  // p = 1 is accepted without a message, and the mean, every moment and every sample are infinite.
  std::string err = captureStderr([&] { g.reset(new geometricDistribution(1)); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(g->mean(), kInf);
  EXPECT_EQ(g->rate(), 0.0);
  EXPECT_FALSE(g->hasMoment(1));
  for (int k = 0; k < 6; k++) EXPECT_EQ(g->moment(k), kInf) << k;
  EXPECT_EQ(g->sample(), kInf);
}

TEST(GeometricDistribution, ParameterOutOfBoundsIsReported) {
  for (double p : {1.5, -0.25, std::nan("")}) {
    std::unique_ptr<geometricDistribution> g;
    std::string err = captureStderr([&] { g.reset(new geometricDistribution(p)); });
    char expected[128];
    // The expected text is built with the same %f, so the NaN parameter is printed the same way on
    // both sides.
    snprintf(expected, sizeof expected, "Error in geometricDistribution: parameter value %f out of bounds [0,1)\n", p);
    EXPECT_EQ(err, expected);
    // A rejected law answers NaN rather than numbers built on a
    // meaningless parameter, and never samples.
    EXPECT_TRUE(std::isnan(g->mean()));
    EXPECT_TRUE(std::isnan(g->rate()));
    EXPECT_TRUE(std::isnan(g->moment(2)));
    EXPECT_TRUE(std::isnan(g->cdf(3)));
    EXPECT_TRUE(std::isnan(g->getProba(1)));
    EXPECT_FALSE(g->hasMoment(1));
    EXPECT_EQ(g->sample(), 0.0);
  }
}

TEST(GeometricDistribution, RescaleOnlyCopies) {
  geometricDistribution g(0.5);
  std::unique_ptr<geometricDistribution> r;
  // A factor other than 1 only warns and returns a copy with the same parameter; a factor of 1
  // copies silently.
  std::string err = captureStderr([&] { r.reset(g.rescale(2)); });
  EXPECT_EQ(err, "Warning in geometricDistribution: cannot be rescaled by factor 2.000000 <> 1.0. Just copied.\n");
  EXPECT_EQ(r->proba, 0.5);
  EXPECT_EQ(r->mean(), 1.0);
  err = captureStderr([&] { r.reset(g.rescale(1)); });
  EXPECT_EQ(err, "");
  std::unique_ptr<Distribution> c;
  err = captureStderr([&] { c.reset(static_cast<Distribution&>(g).copy()); });
  EXPECT_EQ(err, "");
  ASSERT_NE(dynamic_cast<geometricDistribution*>(c.get()), nullptr);
  EXPECT_EQ(c->mean(), 1.0);
}

TEST(GeometricDistribution, SampleIsTheFloorOfAnExponential) {
  geometricDistribution g(0.5);
  srandom(42);
  double expected[100];
  // The exponential's mean is -1/ln p, about 1.4427 for p = 0.5; then P(floor = 0) = 1 - e^(ln
  // 0.5) = 0.5, as for the geometric law.
  for (double& x : expected) x = std::floor(Distribution::exponential(-1 / std::log(0.5)));
  srandom(42);
  for (double x : expected) ASSERT_EQ(g.sample(), x);
  // The empirical law matches P(X = k) = 0.5^(k+1).
  srandom(8);
  const int n = 40000;
  int zeros = 0;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double s = g.sample();
    zeros += s == 0.0;
    sum += s;
  }
  // With 40000 draws the standard errors are about 0.0025 for the share of zeros and 0.007 for the
  // mean (variance 2), so both tolerances allow about six standard errors.
  EXPECT_NEAR(static_cast<double>(zeros) / n, 0.5, 0.015);
  EXPECT_NEAR(sum / n, 1.0, 0.05);
}

TEST(GeometricDistribution, PrintedForms) {
  geometricDistribution g(0.25);
  // Format 5 prints 1 - p = 0.75 as the factor in P(k), and format 0 prints only G and the
  // parameter.
  EXPECT_EQ(written(g, 5), "Geometric on N with proba   0.2500: P(k) =   0.7500 x (  0.2500)^k, k=0..+oo\n");
  EXPECT_EQ(written(g, 0), "G   0.2500 ");
}
