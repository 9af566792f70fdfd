/*
 * Implements the geometric law on 0, 1, 2, ... with P(X = k) = (1 - proba) proba^k. The
 * constructor works out the mean once into meanValue. Every other numeric method first asks
 * valid() and answers NaN when proba lies outside [0, 1]; otherwise it evaluates a closed form in
 * proba. proba = 1 is kept as the law at +infinity, so mean, moments and sample give +infinity for
 * it.
 */
#include "distributions/geometricDistribution.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

geometricDistribution::geometricDistribution(double p) : proba(p) {
  name = "geometricDistribution";
  if (p >= 0 && p < 1) {
    // For example p = 0.5 gives 0.5 / 0.5 = 1.
    meanValue = p / (1 - p);
  } else if (p == 1) {
    meanValue = kInfinity;
  } else {
    fprintf(stderr, "Error in geometricDistribution: parameter value %f", p);
    fprintf(stderr, " out of bounds [0,1)\n");
    meanValue = kNaN;
  }
}

geometricDistribution::~geometricDistribution() {}

bool geometricDistribution::valid() const { return proba >= 0 && proba <= 1; }

double geometricDistribution::mean() { return meanValue; }

double geometricDistribution::rate() { return valid() ? rateFromMean() : kNaN; }

double geometricDistribution::moment(int k) {
  if (!valid()) return kNaN;
  const double p = proba;
  // Returning here for p = 1 keeps q = 0 out of the divisions below.
  if (p == 1) return kInfinity;
  const double q = 1 - p;
  switch (k) {
    case 0:
      return 1;
    case 1:
      return meanValue;
    case 2:
      // With p = 0.5 and q = 0.5: 0.5 x 1.5 / 0.25 = 3, which is the variance p/q^2 = 2 plus the
      // squared mean 1.
      return p * (1 + p) / (q * q);
    case 3:
      return p * (1 + 4 * p + p * p) / (q * q * q);
    case 4:
      return p * (1 + p) * (1 + 10 * p + p * p) / (q * q * q * q);
    default:
      fprintf(stderr, "Wwarning in geometricDistribution: cannot compute");
      fprintf(stderr, "moment of order > 4 for geometric law. 0.0 assumed.\n");
      return 0.0;
  }
}

double geometricDistribution::laplace(double s) {
  if (!valid()) return kNaN;
  // The transform E[e^{-sX}] sums the geometric series (1 - p)(p e^{-s})^k, so s = 0 gives 1.
  return (1 - proba) / (1 - proba * exp(-s));
}

double geometricDistribution::dLaplace(double s) {
  if (!valid()) return kNaN;
  const double den = 1 - proba * exp(-s);
  // At s = 0 this is -p(1 - p)/(1 - p)^2 = -p/(1 - p), which is minus the mean.
  return -proba * exp(-s) * (1 - proba) / (den * den);
}

// Below 0 the formula would give a negative number (or -infinity for
// p = 0): no mass lies there, so the answer is 0.
double geometricDistribution::cdf(double x) {
  if (!valid()) return kNaN;
  if (x < 0) return 0.0;
  // With p = 0.5 and x = 2: 1 - 0.5^2 = 0.75.
  return 1 - pow(proba, floor(x));
}

bool geometricDistribution::hasMoment(int) { return proba >= 0 && proba < 1; }

geometricDistribution* geometricDistribution::rescale(double factor) {
  if (factor != 1.0) {
    fprintf(stderr, "Warning in geometricDistribution: cannot be rescaled ");
    fprintf(stderr, "by factor %f <> 1.0. Just copied.\n", factor);
  }
  return new geometricDistribution(proba);
}

geometricDistribution* geometricDistribution::copy() { return rescale(1.0); }

double geometricDistribution::sample() {
  // Flooring an exponential variate of mean -1/ln p gives P(X >= k) = p^k. For example p = 0.5
  // gives an exponential mean of 1/ln 2, about 1.44.
  if (proba >= 0 && proba < 1) return floor(exponential(-1 / log(proba)));
  if (proba == 1) return kInfinity;
  return 0;
}

std::string geometricDistribution::toString() {
  std::ostringstream out;
  // The classic locale makes the decimal point '.' whatever the global locale is.
  out.imbue(std::locale::classic());
  out << "Geometric(0..infty," << proba << ")";
  return out.str();
}

void geometricDistribution::write(FILE* f, int format) {
  if (f == nullptr) return;
  if (format == 5) {
    fprintf(f, "Geometric on N with proba %8.4f:", proba);
    fprintf(f, " P(k) = %8.4f x (%8.4f)^k, k=0..+oo\n", 1 - proba, proba);
  } else {
    fprintf(f, "G %8.4f ", proba);
  }
}

double geometricDistribution::getProba(double x) {
  if (!valid()) return kNaN;
  // The tolerance only decides whether x counts as an integer, and pow takes x itself rather than
  // its rounding. With p = 0.5 and x = 2 the result is 0.5 x 0.25 = 0.125.
  if (x >= 0 && fabs(x - rint(x)) < VALUE_TOLERANCE) return (1 - proba) * pow(proba, x);
  return 0.0;
}
