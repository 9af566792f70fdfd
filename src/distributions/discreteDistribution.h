#ifndef ZELVANE_DISTRIBUTIONS_DISCRETEDISTRIBUTION_H
#define ZELVANE_DISTRIBUTIONS_DISCRETEDISTRIBUTION_H

#include <cstdio>
#include <string>

#include "distributions/Distribution.h"

// A finite distribution: nbVals support points with their probabilities,
// in the order given. Nothing checks that the probabilities are
// non-negative or sum to 1, nor that the values are distinct or sorted.
class discreteDistribution : public virtual Distribution {
 public:
  // Room for n points, all values and probabilities 0.0 (filled later by a
  // derived class); mean 0. A negative n gives no points.
  explicit discreteDistribution(int n);
  // Copies the n values and probabilities (the caller keeps its arrays).
  discreteDistribution(int n, double* values, double* probas);
  // Values 0..n-1, probabilities read from the text file (one number per
  // read). A file that cannot be opened, or ends early, leaves the missing
  // probabilities at 0 with a warning on stderr.
  discreteDistribution(int n, const char* filename);
  ~discreteDistribution() override;
  // The distribution owns its arrays; use copy() for a deep copy.
  discreteDistribution(const discreteDistribution&) = delete;
  discreteDistribution& operator=(const discreteDistribution&) = delete;

  double mean() override;
  double rate() override;
  // Sum of values^k x probas; 0 with no points.
  double moment(int k) override;
  double laplace(double s) override;
  double dLaplace(double s) override;
  // Total probability of the values strictly below x.
  double cdf(double x) override;
  // Always true.
  bool hasMoment(int k) override;
  // New discreteDistribution with every value multiplied by factor.
  discreteDistribution* rescale(double factor) override;
  // rescale(1.0) through the virtual interface.
  discreteDistribution* copy() override;
  // Inverse-transform draw; the last value when the probabilities add up
  // to less than the draw, 0.0 with no points.
  double sample() override;
  using Distribution::distanceL1;
  std::string toString() override;
  // Format 5: "discrete values { ... } probas { ... } "; 6: the
  // probabilities as a Maple Vector; any other: "discrete [ ... ] [ ... ] ".
  // Nothing when f is null.
  void write(FILE* f, int format) override;

  // Probability of the last point within VALUE_TOLERANCE of x; 0.0 if none.
  double getProba(double x);
  // Probability of point i; 0.0 with a warning on stdout when i is out of
  // range.
  double getProbaByIndex(int i);
  // Value of point i; 0.0 with a warning on stdout when i is out of range.
  double getValue(int i);
  // Sets the probability of point i (the mean is not recomputed); false
  // with a warning on stdout when i is out of range.
  bool setProba(int i, double x);
  // L1 distance of the two distributions seen on the values 0, 1, 2, ...
  double distanceL1(discreteDistribution* other);
  // L2 distance over this distribution's points; -1 with an error on
  // stderr for an infinite (-2) size that differs from the other's.
  double distanceL2(discreteDistribution* other);
  // Largest probability difference over this distribution's points; -1
  // as for distanceL2.
  double distanceLinfinity(discreteDistribution* other);

  int nbVals;
  double* values;
  double* probas;

 private:
  void allocate(int n);
  double computeMean() const;
  // Whether i addresses a point; prints the access warning otherwise.
  bool readable(int i) const;
  // Whether this infinite (-2) size differs from the other's; prints the
  // error, headed by `who`, when it does.
  bool incompatibleSize(discreteDistribution* other, const char* who) const;
};

#endif
