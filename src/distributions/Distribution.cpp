/*
 * Holds the behaviour shared by the distributions: the variance from the second moment, the
 * uniform and exponential draws built on random(), and the integer power that the moments use. It
 * also tests kinds by the name field and computes the L1 distance. That distance goes to
 * discreteDistribution when both sides are discrete, and handles a discrete/geometric pair itself.
 */
#include "distributions/Distribution.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "distributions/discreteDistribution.h"
#include "distributions/geometricDistribution.h"

Distribution::Distribution() : name(), meanValue(0.0) {}

Distribution::~Distribution() {}

// Uses the stored meanValue rather than mean(), so it reads whatever a derived class stored there.
double Distribution::variance() { return moment(2) - meanValue * meanValue; }

void Distribution::iidSample(int n, double* out) {
  for (int i = 0; i < n; i++) out[i] = sample();
}

double Distribution::u_0_1() {
  // random() returns an integer in [0, 2^31); the product is exact.
  return static_cast<double>(random()) * (1.0 / 2147483648.0);
}

double Distribution::exponential(double m) {
  double u;
  // A zero draw is redrawn because log(0) is -infinity, and u_0_1 returns 0 whenever random()
  // does.
  do {
    u = u_0_1();
  } while (u == 0.0);
  return -m * log(u);
}

double Distribution::integerPower(double x, int k) {
  // A negative power inverts the positive one: x = 2, k = -3 gives 1/8, and k = 0 gives 1.0 for
  // any x.
  if (k < 0) return 1.0 / integerPower(x, -k);
  double r = 1.0;
  for (int i = 0; i < k; i++) r = r * x;
  return r;
}

double Distribution::rateFromMean() const {
  if (meanValue > 0) return 1.0 / meanValue;
  return std::numeric_limits<double>::infinity();
}

bool Distribution::hasProperty(std::string property) {
  if (property == "discreteDistribution")
    return name == "discreteDistribution" || name == "uniformDiscreteDistribution" ||
           name == "bernoulliDistribution" || name == "diracDistribution";
  // geometricDistribution counts as discrete here but not as a discreteDistribution, so distanceL1
  // below reaches it through its own branch.
  if (property == "discrete")
    return name == "discreteDistribution" || name == "uniformDiscreteDistribution" ||
           name == "bernoulliDistribution" || name == "diracDistribution" ||
           name == "geometricDistribution";
  if (property == "continuous") return name == "uniformDistribution" || name == "exponentialDistribution";
  fprintf(stderr, "Error in Distribution::hasProperty(): property %s not known. False returned in doubt.\n",
          property.c_str());
  return false;
}

double Distribution::distanceL1(Distribution* other) {
  printf("Ok I'm computing a distance between a %s and a %s\n", name.c_str(), other->name.c_str());
  const bool thisDiscrete = hasProperty("discreteDistribution");
  const bool otherDiscrete = other->hasProperty("discreteDistribution");
  // The names are public fields: a class that claims a kind it is not
  // falls through to the unsupported case instead of being misread.
  if (thisDiscrete && otherDiscrete) {
    discreteDistribution* a = dynamic_cast<discreteDistribution*>(this);
    discreteDistribution* b = dynamic_cast<discreteDistribution*>(other);
    if (a != nullptr && b != nullptr) return a->distanceL1(b);
  }

  discreteDistribution* d = nullptr;
  geometricDistribution* g = nullptr;
  if (thisDiscrete && other->name == "geometricDistribution") {
    d = dynamic_cast<discreteDistribution*>(this);
    g = dynamic_cast<geometricDistribution*>(other);
  } else if (otherDiscrete && name == "geometricDistribution") {
    d = dynamic_cast<discreteDistribution*>(other);
    g = dynamic_cast<geometricDistribution*>(this);
  }
  if (d != nullptr && g != nullptr) {
    // The sum runs over the discrete side's nbVals, looking up the value k = 0 .. n-1 in both
    // distributions.
    const int n = d->nbVals;
    double sum = 0.0;
    for (int k = 0; k < n; k++) sum += fabs(d->getProba(k) - g->getProba(k));
    // The geometric mass beyond the discrete support, P(X >= n) = p^n.
    return sum + pow(g->proba, n);
  }
  printf("... not implemented.\n");
  return 0;
}
