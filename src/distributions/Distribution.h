#ifndef ZELVANE_DISTRIBUTIONS_DISTRIBUTION_H
#define ZELVANE_DISTRIBUTIONS_DISTRIBUTION_H

#include <cstdio>
#include <string>

// A probability distribution on the real line. The concrete classes derive
// from it virtually, so that a Dirac distribution can be held both as a
// Distribution* and as a discreteDistribution*.
//
// Random draws use the C library's random(), which this library never
// seeds: callers who want reproducible draws call srandom() themselves.
class Distribution {
 public:
  // Tolerance used when a requested value is compared with a stored one.
  static constexpr double VALUE_TOLERANCE = 1e-08;

  Distribution();
  virtual ~Distribution();

  // The mean (meanValue).
  virtual double mean() = 0;
  // 1/mean when the mean is positive, +infinity otherwise.
  virtual double rate() = 0;
  // E[X^k].
  virtual double moment(int k) = 0;
  // Laplace transform E[exp(-s X)].
  virtual double laplace(double s) = 0;
  // Derivative of the Laplace transform at s.
  virtual double dLaplace(double s) = 0;
  // Cumulative distribution function at x.
  virtual double cdf(double x) = 0;
  // Whether the moment of order k is finite.
  virtual bool hasMoment(int k) = 0;
  // A new distribution of the same class, scaled by factor (caller owns it).
  virtual Distribution* rescale(double factor) = 0;
  // A new distribution equal to this one (caller owns it).
  virtual Distribution* copy() = 0;
  // One random draw.
  virtual double sample() = 0;
  // L1 distance between two distributions on 0, 1, 2, ...; prints a notice
  // line on stdout. Pairs other than discrete/discrete and
  // discrete/geometric print "... not implemented." and give 0.
  virtual double distanceL1(Distribution* other);
  // Whether the distribution is of the kind "discreteDistribution",
  // "discrete" or "continuous"; any other property prints an error on
  // stderr and gives false.
  virtual bool hasProperty(std::string property);
  // One-line description.
  virtual std::string toString() = 0;
  // Prints the distribution on f in the given layout.
  virtual void write(FILE* f, int format) = 0;

  // moment(2) - mean^2.
  double variance();
  // out[0..n-1] = n successive sample() draws; out belongs to the caller.
  void iidSample(int n, double* out);
  // Uniform number in [0, 1): random() times 2^-31.
  static double u_0_1();
  // Exponential variate with mean m: -m ln(u) for a uniform u > 0.
  static double exponential(double m);

  std::string name;
  double meanValue;

 protected:
  // x^k by repeated multiplication (1/x^-k for negative k), the integer
  // power every moment of this library uses.
  static double integerPower(double x, int k);
  // Shared rule of rate(): 1/meanValue when positive, else +infinity.
  double rateFromMean() const;
};

#endif
