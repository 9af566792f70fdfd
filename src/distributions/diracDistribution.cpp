/*
 * Gives a point mass closed forms: every moment is value^k, the Laplace transform is exp(-s
 * value), and draws return the value without calling random().
 */
#include "distributions/diracDistribution.h"

#include <cmath>
#include <locale>
#include <sstream>

// discreteDistribution is a virtual base, so this most-derived class must name its constructor;
// the base sets name first, and it is overwritten here.
diracDistribution::diracDistribution(double x) : discreteDistribution(1), value(x) {
  name = "diracDistribution";
  values[0] = x;
  probas[0] = 1.0;
  meanValue = x;
}

diracDistribution::~diracDistribution() {}

double diracDistribution::mean() { return value; }

double diracDistribution::rate() { return rateFromMean(); }

double diracDistribution::moment(int k) { return integerPower(value, k); }

double diracDistribution::laplace(double s) { return exp(-s * value); }

double diracDistribution::dLaplace(double s) { return -value * exp(-s * value); }

// The comparison is strict, so cdf(value) is 0.0: for value 3, cdf(3) = 0 and cdf(3.01) = 1.
double diracDistribution::cdf(double x) { return x > value ? 1.0 : 0.0; }

bool diracDistribution::hasMoment(int) { return true; }

diracDistribution* diracDistribution::rescale(double factor) { return new diracDistribution(factor * value); }

diracDistribution* diracDistribution::copy() { return rescale(1.0); }

double diracDistribution::sample() { return value; }

std::string diracDistribution::toString() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "Dirac(" << value << ")";
  return out.str();
}

void diracDistribution::write(FILE* f, int) {
  if (f == nullptr) return;
  fprintf(f, "Dirac distribution at %f\n", value);
}

double diracDistribution::getProba(double x) { return fabs(x - value) < VALUE_TOLERANCE ? 1.0 : 0.0; }

// variance and iidSample hide non-virtual base members, so a call through a Distribution* uses the
// base versions instead.
double diracDistribution::variance() { return 0.0; }

void diracDistribution::iidSample(int n, double* out) {
  for (int i = 0; i < n; i++) out[i] = value;
}
