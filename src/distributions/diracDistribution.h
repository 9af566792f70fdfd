#ifndef ZELVANE_DISTRIBUTIONS_DIRACDISTRIBUTION_H
#define ZELVANE_DISTRIBUTIONS_DIRACDISTRIBUTION_H

#include <cstdio>
#include <string>

#include "distributions/discreteDistribution.h"

// The point mass at `value`. Its discrete part is the one-point
// distribution (value) with probability 1, so every discreteDistribution
// operation sees it as such.
class diracDistribution : public virtual discreteDistribution {
 public:
  // The point mass at x.
  explicit diracDistribution(double x);
  ~diracDistribution() override;

  double mean() override;
  double rate() override;
  // value^k.
  double moment(int k) override;
  double laplace(double s) override;
  double dLaplace(double s) override;
  // 1.0 when x is strictly above the value, else 0.0.
  double cdf(double x) override;
  bool hasMoment(int k) override;
  // New Dirac distribution at factor x value.
  diracDistribution* rescale(double factor) override;
  // rescale(1.0) through the virtual interface.
  diracDistribution* copy() override;
  // The value (no random draw).
  double sample() override;
  std::string toString() override;
  // "Dirac distribution at %f\n" whatever the format; nothing when f is
  // null.
  void write(FILE* f, int format) override;

  // 1.0 when x is within VALUE_TOLERANCE of the value, else 0.0.
  double getProba(double x);
  // 0.0.
  double variance();
  // out[0..n-1] = value, without drawing random numbers.
  void iidSample(int n, double* out);

  double value;
};

#endif
