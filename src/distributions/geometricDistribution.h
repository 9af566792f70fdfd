#ifndef ZELVANE_DISTRIBUTIONS_GEOMETRICDISTRIBUTION_H
#define ZELVANE_DISTRIBUTIONS_GEOMETRICDISTRIBUTION_H

#include <cstdio>
#include <string>

#include "distributions/Distribution.h"

// The geometric law on 0, 1, 2, ...: P(X = k) = (1 - proba) proba^k.
//
// A parameter outside [0, 1] (or NaN) is reported by the constructor. We
// keep it in `proba` so that it can be seen, and make the object answer
// NaN to every numeric question (mean, rate, moments, transforms, cdf,
// probabilities), false to hasMoment, and 0 to sample(), rather than
// plausible-looking numbers computed from a meaningless parameter.
class geometricDistribution : public virtual Distribution {
 public:
  // The law of parameter p in [0, 1]; p = 1 is the law at +infinity.
  // Other values print an error on stderr (see above).
  explicit geometricDistribution(double p);
  ~geometricDistribution() override;

  // p / (1 - p).
  double mean() override;
  // 1/mean, +infinity when the mean is 0.
  double rate() override;
  // Moments of order 0 to 4; +infinity for every order when p = 1; other
  // orders give 0.0 with a warning on stderr.
  double moment(int k) override;
  double laplace(double s) override;
  double dLaplace(double s) override;
  // 1 - p^floor(x) for x >= 0, 0.0 below 0.
  double cdf(double x) override;
  // True iff p < 1.
  bool hasMoment(int k) override;
  // A copy: a geometric law cannot be rescaled (warning on stderr when
  // factor is not 1.0).
  geometricDistribution* rescale(double factor) override;
  // rescale(1.0) through the virtual interface.
  geometricDistribution* copy() override;
  // floor of an exponential variate of mean -1/ln p; +infinity when p = 1.
  double sample() override;
  std::string toString() override;
  // Format 5: a two-part description line; any other: "G %8.4f ".
  // Nothing when f is null.
  void write(FILE* f, int format) override;

  // (1 - p) p^x when x is within VALUE_TOLERANCE of a non-negative
  // integer, else 0.0.
  double getProba(double x);

  double proba;

 private:
  bool valid() const;
};

#endif
