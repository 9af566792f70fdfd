/*
 * Tests discreteDistribution, a law on finitely many values with given probabilities. The fixture
 * uses (0, 1, 2) with (0.2, 0.5, 0.3), and the tests check moments, transforms, the strict cdf,
 * lookup by value with a tolerance, independence from the caller's arrays, rescale and copy,
 * setProba, and warnings on out-of-range indices. Other cases cover reading probabilities from a
 * text file (values are then 0..n-1), sampling by walking the cumulative probabilities, the L1, L2
 * and L-infinity distances, and the printed forms. textFile writes a temporary file through
 * mkstemp and removes it when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "capture.h"
#include "distributionPair.h"
#include "fileText.h"
#include "distributions/discreteDistribution.h"

namespace {

// The three-point distribution on (0, 1, 2) with probabilities
// (0.2, 0.5, 0.3).
class DiscreteDistribution : public testing::Test {
 protected:
  double v[3] = {0, 1, 2};
  double p[3] = {0.2, 0.5, 0.3};
  discreteDistribution d{3, v, p};
};

// The text d.write(f, format) puts on a stream.
std::string written(Distribution& d, int format) {
  // write() takes a FILE*, so fileText runs it against a stream and returns the text that was
  // written.
  return fileText([&](FILE* f) { d.write(f, format); });
}

// A temporary file holding `text`, removed when the test ends.
class textFile {
 public:
  explicit textFile(const char* text) {
    // mkstemp replaces the trailing XXXXXX with a unique name, and the resulting path is stored
    // for the constructor below and for the destructor.
    char pattern[] = "/tmp/zelvaneProbasXXXXXX";
    int fd = mkstemp(pattern);
    path = pattern;
    FILE* f = fdopen(fd, "w");
    fputs(text, f);
    fclose(f);
  }
  ~textFile() { remove(path.c_str()); }
  std::string path;
};

}  // namespace

TEST_F(DiscreteDistribution, MomentsTransformsAndCdf) {
  EXPECT_EQ(d.name, "discreteDistribution");
  // mean = 0*0.2 + 1*0.5 + 2*0.3 = 1.1, moment(2) = 0.5 + 4*0.3 = 1.7, and variance = 1.7 - 1.1^2
  // = 0.49.
  EXPECT_DOUBLE_EQ(d.mean(), 1.1);
  EXPECT_DOUBLE_EQ(d.rate(), 1 / 1.1);
  EXPECT_DOUBLE_EQ(d.moment(2), 1.7);
  EXPECT_DOUBLE_EQ(d.moment(0), 1.0);
  EXPECT_DOUBLE_EQ(d.variance(), 0.49);
  EXPECT_TRUE(d.hasMoment(7));
  EXPECT_DOUBLE_EQ(d.laplace(0), 1.0);
  EXPECT_DOUBLE_EQ(d.laplace(1), 0.2 + 0.5 * std::exp(-1.0) + 0.3 * std::exp(-2.0));
  // dLaplace at 0 is the sum of -v*p, which is minus the mean.
  EXPECT_DOUBLE_EQ(d.dLaplace(0), -1.1);
  // cdf counts the values strictly below x.
  EXPECT_EQ(d.cdf(0), 0.0);
  // cdf(1) counts only the point 0 (0.2), and cdf(1.5) adds the point 1, giving 0.7.
  EXPECT_DOUBLE_EQ(d.cdf(1), 0.2);
  EXPECT_DOUBLE_EQ(d.cdf(1.5), 0.7);
  EXPECT_DOUBLE_EQ(d.cdf(3), 1.0);
}

TEST_F(DiscreteDistribution, CopiesTheCallersArrays) {
  // The fixture's arrays are changed after construction, but d still answers the old numbers, so
  // the constructor keeps its own copies.
  v[1] = 9;
  p[1] = 0.9;
  EXPECT_EQ(d.getValue(1), 1.0);
  EXPECT_EQ(d.getProbaByIndex(1), 0.5);
}

TEST_F(DiscreteDistribution, ProbabilityLookupByValueUsesTheTolerance) {
  // 1e-10 lies inside the lookup tolerance and 0.1 does not; a value outside every point gives 0.
  EXPECT_EQ(d.getProba(1 + 1e-10), 0.5);
  EXPECT_EQ(d.getProba(1.1), 0.0);
  EXPECT_EQ(d.getProba(-1), 0.0);
  // With a repeated value the last point wins (no sum).
  double rv[3] = {1, 2, 1};
  double rp[3] = {0.1, 0.3, 0.6};
  discreteDistribution repeated(3, rv, rp);
  EXPECT_EQ(repeated.getProba(1), 0.6);
}

TEST_F(DiscreteDistribution, RescaleAndCopyAreNewDistributions) {
  std::unique_ptr<discreteDistribution> r(d.rescale(2));
  ASSERT_EQ(r->nbVals, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(r->getValue(i), 2.0 * i);
    // rescale multiplies each value by the factor and keeps the probabilities, so the mean doubles
    // to 2.2.
    EXPECT_EQ(r->getProbaByIndex(i), p[i]);
  }
  EXPECT_DOUBLE_EQ(r->mean(), 2.2);
  EXPECT_EQ(r->name, "discreteDistribution");

  std::unique_ptr<discreteDistribution> c(d.copy());
  ASSERT_NE(c.get(), &d);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(c->getValue(i), d.getValue(i));
    EXPECT_EQ(c->getProbaByIndex(i), d.getProbaByIndex(i));
  }
  EXPECT_EQ(c->mean(), d.mean());
  // The copy is independent of its source.
  c->setProba(0, 0.0);
  EXPECT_EQ(d.getProbaByIndex(0), 0.2);
}

TEST_F(DiscreteDistribution, SetProbaKeepsTheMean) {
  EXPECT_TRUE(d.setProba(1, 0.4));
  EXPECT_EQ(d.getProbaByIndex(1), 0.4);
  // mean() still answers 1.1 after setProba, although the new probabilities give 0*0.2 + 1*0.4 +
  // 2*0.3 = 1.0.
  EXPECT_DOUBLE_EQ(d.mean(), 1.1);
}

TEST_F(DiscreteDistribution, OutOfRangeIndicesWarnOnStdout) {
  double got = -1;
  std::string out = captureStdout([&] { got = d.getValue(3); });
  EXPECT_EQ(got, 0.0);
  // The warning goes to stdout and gives the range as [0..nbVals]; the read returns 0.0.
  EXPECT_EQ(out, "Warning: accessing entry '3' out of range [0..3] in discreteDistribution object. 0.0 assumed.\n");
  out = captureStdout([&] { got = d.getProbaByIndex(-1); });
  EXPECT_EQ(got, 0.0);
  EXPECT_EQ(out, "Warning: accessing entry '-1' out of range [0..3] in discreteDistribution object. 0.0 assumed.\n");
  bool set = true;
  // A setProba outside the range only warns and returns false, changing nothing.
  out = captureStdout([&] { set = d.setProba(5, 1.0); });
  EXPECT_FALSE(set);
  EXPECT_EQ(out, "Warning: try to set entry '5' out of range [0..3] in discreteDistribution object.\n");
}

TEST(DiscreteDistributionFile, ReadsProbabilitiesForValuesZeroToNMinusOne) {
  // The file holds only probabilities; the values are 0, 1, 2, so the mean is 1*0.5 + 2*0.25 =
  // 1.0.
  textFile file("0.25\n0.5\n0.25\n");
  discreteDistribution d(3, file.path.c_str());
  EXPECT_EQ(d.getValue(2), 2.0);
  EXPECT_EQ(d.getProbaByIndex(0), 0.25);
  EXPECT_EQ(d.getProbaByIndex(1), 0.5);
  EXPECT_DOUBLE_EQ(d.mean(), 1.0);
}

TEST(DiscreteDistributionFile, ShortFileWarnsAndLeavesTheTailAtZero) {
  // Only two numbers for four points: the remaining probabilities stay 0, a warning goes to
  // stderr, and the mean is 1*0.4 = 0.4.
  textFile file("0.6 0.4");
  std::unique_ptr<discreteDistribution> d;
  std::string err = captureStderr([&] { d.reset(new discreteDistribution(4, file.path.c_str())); });
  EXPECT_EQ(err, "Warning: short file '" + file.path + "'. Some zero probas assumed.\n");
  EXPECT_EQ(d->getProbaByIndex(0), 0.6);
  EXPECT_EQ(d->getProbaByIndex(1), 0.4);
  EXPECT_EQ(d->getProbaByIndex(2), 0.0);
  EXPECT_EQ(d->getProbaByIndex(3), 0.0);
  EXPECT_DOUBLE_EQ(d->mean(), 0.4);
}

TEST(DiscreteDistributionFile, MissingFileWarnsAndGivesZeroProbabilities) {
  std::unique_ptr<discreteDistribution> d;
  // When the file cannot be opened the values are still set to 0..n-1 and only the probabilities
  // are 0.
  std::string err = captureStderr([&] { d.reset(new discreteDistribution(2, "/nonexistent/probas.txt")); });
  EXPECT_EQ(err, "Warning: cannot open file '/nonexistent/probas.txt' for reading. Zero probas assumed.\n");
  EXPECT_EQ(d->getProbaByIndex(0), 0.0);
  EXPECT_EQ(d->getProbaByIndex(1), 0.0);
  EXPECT_EQ(d->getValue(1), 1.0);
  EXPECT_EQ(d->mean(), 0.0);
}

TEST_F(DiscreteDistribution, SamplingWalksTheProbabilitiesInOrder) {
  // Same seed, same draw: the value is the first whose cumulative
  // probability reaches u.
  srandom(2024);
  double u[200];
  for (double& x : u) x = Distribution::u_0_1();
  srandom(2024);
  int counts[3] = {0, 0, 0};
  for (double x : u) {
    double s = d.sample();
    // With cumulative probabilities 0.2, 0.7, 1.0, a draw u <= 0.2 gives 0, u <= 0.7 gives 1, and
    // anything above gives 2.
    double expected = x <= 0.2 ? 0 : (x - 0.2 <= 0.5 ? 1 : 2);
    ASSERT_EQ(s, expected) << "u = " << x;
    counts[static_cast<int>(s)]++;
  }
  // Checking that both end values came up in 200 draws shows the walk reaches the first and the
  // last point.
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[2], 0);

  // Probabilities adding up to less than the draw give the last value.
  double sv[2] = {5, 7};
  double sp[2] = {0.0, 0.0};
  // With all probabilities 0 no point ever reaches the draw, so the walk ends on the last value,
  // 7.
  discreteDistribution deficient(2, sv, sp);
  srandom(1);
  for (int i = 0; i < 20; i++) EXPECT_EQ(deficient.sample(), 7.0);

  // No points: nothing to read, the neutral value.
  discreteDistribution empty(0, sv, sp);
  EXPECT_EQ(empty.sample(), 0.0);
}

TEST(DiscreteDistributionDistances, L1ComparesOnTheIntegers) {
  distributionPair pair;
  discreteDistribution& a = pair.a;
  discreteDistribution& b = pair.b;
  // The discrete overload prints nothing.
  std::string out = captureStdout([&] {
    // The discrete-discrete overload is called directly and prints nothing. The distance is
    // symmetric here and 0 for a distribution against itself.
    EXPECT_DOUBLE_EQ(a.distanceL1(&b), 0.5);
    EXPECT_DOUBLE_EQ(b.distanceL1(&a), 0.5);
    EXPECT_EQ(a.distanceL1(&a), 0.0);
  });
  EXPECT_EQ(out, "");
}

TEST(DiscreteDistributionDistances, L2AndLinfinityRunOverThisDistributionsPoints) {
  double v[3] = {0, 1, 2};
  double pa[3] = {0.5, 0.25, 0.25};
  double pb[3] = {0.25, 0.25, 0.5};
  discreteDistribution a(3, v, pa);
  discreteDistribution b(3, v, pb);
  // The differences are 0.25, 0, 0.25, so L2 = sqrt(0.0625 + 0.0625) = sqrt(0.125) and L-infinity
  // is 0.25.
  EXPECT_DOUBLE_EQ(a.distanceL2(&b), std::sqrt(0.125));
  EXPECT_DOUBLE_EQ(a.distanceLinfinity(&b), 0.25);
  EXPECT_EQ(a.distanceL2(&a), 0.0);
  // A shorter other distribution: its missing values count as 0.
  discreteDistribution shorter(2, v, pb);
  EXPECT_DOUBLE_EQ(a.distanceLinfinity(&shorter), 0.25);
  // shorter has values 0 and 1 with (0.25, 0.25); the differences are 0.25 and 0, and a's point 2
  // counts fully, 0.25 against 0.
  EXPECT_DOUBLE_EQ(a.distanceL2(&shorter), std::sqrt(0.0625 + 0.0 + 0.0625));
}

TEST(DiscreteDistributionDistances, InfiniteSizeMismatchIsAnError) {
  double v[1] = {0};
  double p[1] = {1};
  discreteDistribution a(1, v, p);
  discreteDistribution infinite(-2);
  double got = 0;
  // The size counts differ (1 and -2), so both distances report an error on stderr, giving the
  // other size first, and return -1.
  std::string err = captureStderr([&] { got = infinite.distanceL2(&a); });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(err, "Error in Distrib_Distance_L2: incompatible state space size (1<>-2)\n");
  err = captureStderr([&] { got = infinite.distanceLinfinity(&a); });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(err, "Error in distanceLinfinity: incompatible state space size (1<>-2)\n");
}

TEST_F(DiscreteDistribution, PrintedForms) {
  // toString prints values and probabilities in short form, so 1/3 shows as 0.333333 and 1e7 as
  // 1e+07.
  EXPECT_EQ(d.toString(), "Discrete on (0,1,2) wp (0.2,0.5,0.3)");
  double tv[2] = {1.0 / 3, 1e7};
  double tp[2] = {0.125, 0.875};
  discreteDistribution t(2, tv, tp);
  EXPECT_EQ(t.toString(), "Discrete on (0.333333,1e+07) wp (0.125,0.875)");

  // Format 5 prints fixed numbers to four decimals, format 6 prints the probabilities only, in
  // scientific form with commas between the lines, and format 0 uses brackets.
  EXPECT_EQ(written(d, 5),
            "discrete values {   0.0000   1.0000   2.0000 } probas {   0.2000   0.5000   0.3000 } ");
  EXPECT_EQ(written(d, 6), "Vector( [  2.000000e-01,\n   5.000000e-01,\n   3.000000e-01\n] );\n");
  EXPECT_EQ(written(d, 0), "discrete [   0.0000   1.0000   2.0000 ] [   0.2000   0.5000   0.3000 ] ");
  double one = 4;
  double certain = 1;
  discreteDistribution single(1, &one, &certain);
  EXPECT_EQ(written(single, 6), "Vector( [  1.000000e+00\n] );\n");
}
