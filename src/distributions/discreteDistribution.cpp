/*
 * A finite distribution kept as two parallel calloc'd arrays, values and probas, of nbVals cells.
 * The constructors fill them from a size alone, from caller arrays, or from a file of
 * probabilities on the values 0 .. n-1. Each constructor ends by caching the mean in meanValue.
 * Moments, the Laplace transform and the cdf are sums over the points, and sampling walks the
 * cumulative probabilities. The index accessors print a warning and give 0.0 when out of range,
 * and the distances compare probabilities looked up by value.
 */
#include "distributions/discreteDistribution.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <new>
#include <sstream>

// A negative size is kept in nbVals (the distances give the size -2 a
// meaning of its own) but holds no points: every loop runs over
// [0, nbVals) and so does nothing.
void discreteDistribution::allocate(int n) {
  nbVals = n;
  // At least one cell is allocated, so a size of 0 or below still gets pointers for the destructor
  // to free.
  const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
  values = static_cast<double*>(calloc(count, sizeof(double)));
  probas = static_cast<double*>(calloc(count, sizeof(double)));
  // Freeing both before throwing covers the case where only one calloc failed; free of a null
  // pointer does nothing.
  if (values == nullptr || probas == nullptr) {
    free(values);
    free(probas);
    throw std::bad_alloc();
  }
}

double discreteDistribution::computeMean() const {
  double sum = 0.0;
  for (int i = 0; i < nbVals; i++) sum += values[i] * probas[i];
  return sum;
}

// The points are zero-filled until the derived class writes them, so the
// object is never read uninitialised.
discreteDistribution::discreteDistribution(int n) {
  name = "discreteDistribution";
  allocate(n);
  meanValue = 0.0;
}

// vals and probs must hold n cells each; their contents are copied into the new arrays.
discreteDistribution::discreteDistribution(int n, double* vals, double* probs) {
  name = "discreteDistribution";
  allocate(n);
  for (int i = 0; i < n; i++) {
    values[i] = vals[i];
    probas[i] = probs[i];
  }
  meanValue = computeMean();
}

discreteDistribution::discreteDistribution(int n, const char* filename) {
  name = "discreteDistribution";
  allocate(n);
  // The values are the integers 0 .. n-1; only the probabilities come from the file, one per line.
  for (int i = 0; i < n; i++) values[i] = i;
  FILE* f = fopen(filename, "r");
  if (f == nullptr) {
    fprintf(stderr, "Warning: cannot open file '%s' for reading. Zero probas assumed.\n", filename);
  } else {
    int last = 0;
    // Only the last fscanf result is kept, so the warning shows when the final read met end of
    // file; unread cells keep calloc's zero.
    for (int i = 0; i < n; i++) last = fscanf(f, "%lf\n", &probas[i]);
    if (last == EOF) fprintf(stderr, "Warning: short file '%s'. Some zero probas assumed.\n", filename);
    fclose(f);
  }
  meanValue = computeMean();
}

discreteDistribution::~discreteDistribution() {
  free(values);
  free(probas);
}

double discreteDistribution::mean() { return meanValue; }

double discreteDistribution::rate() { return rateFromMean(); }

double discreteDistribution::moment(int k) {
  double sum = 0.0;
  for (int i = 0; i < nbVals; i++) sum += integerPower(values[i], k) * probas[i];
  return sum;
}

double discreteDistribution::laplace(double s) {
  double sum = 0.0;
  for (int i = 0; i < nbVals; i++) sum += exp(-s * values[i]) * probas[i];
  return sum;
}

double discreteDistribution::dLaplace(double s) {
  double sum = 0.0;
  for (int i = 0; i < nbVals; i++) sum += values[i] * exp(-s * values[i]) * probas[i];
  return -sum;
}

double discreteDistribution::cdf(double x) {
  double sum = 0.0;
  // Points are counted only when strictly below x, so cdf(x) is P(X < x): with values 1, 2 and
  // probas 0.5, 0.5, cdf(2) = 0.5.
  for (int i = 0; i < nbVals; i++)
    if (values[i] < x) sum += probas[i];
  return sum;
}

bool discreteDistribution::hasMoment(int) { return true; }

discreteDistribution* discreteDistribution::rescale(double factor) {
  // The new distribution keeps the order and the probabilities and recomputes the mean from the
  // scaled values, so a factor of 2 doubles it.
  discreteDistribution* d = new discreteDistribution(nbVals);
  d->name = "discreteDistribution";
  for (int i = 0; i < nbVals; i++) {
    d->values[i] = values[i] * factor;
    d->probas[i] = probas[i];
  }
  d->meanValue = d->computeMean();
  return d;
}

discreteDistribution* discreteDistribution::copy() { return rescale(1.0); }

double discreteDistribution::sample() {
  // Nothing to draw from: the neutral value rather than a read before the
  // start of the arrays.
  if (nbVals <= 0) return 0.0;
  double u = u_0_1();
  // u is reduced by each probability until it falls in a cell: with probas 0.2, 0.5, 0.3 and u =
  // 0.6, u drops to 0.4 after the first cell, so values[1] is returned.
  for (int i = 0; i < nbVals; i++) {
    if (u <= probas[i]) return values[i];
    u = u - probas[i];
  }
  // Reached when the probabilities sum to less than u, from rounding or from a total below 1.
  return values[nbVals - 1];
}

std::string discreteDistribution::toString() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "Discrete on (";
  for (int i = 0; i < nbVals; i++) out << (i > 0 ? "," : "") << values[i];
  out << ") wp (";
  for (int i = 0; i < nbVals; i++) out << (i > 0 ? "," : "") << probas[i];
  out << ")";
  return out.str();
}

void discreteDistribution::write(FILE* f, int format) {
  if (f == nullptr) return;
  if (format == 5) {
    fprintf(f, "discrete values { ");
    for (int i = 0; i < nbVals; i++) fprintf(f, "%8.4f ", values[i]);
    fprintf(f, "} probas { ");
    for (int i = 0; i < nbVals; i++) fprintf(f, "%8.4f ", probas[i]);
    fprintf(f, "} ");
  } else if (format == 6) {
    fprintf(f, "Vector( [");
    for (int i = 0; i < nbVals; i++) {
      if (i < nbVals - 1)
        fprintf(f, "  %12e,\n ", probas[i]);
      else
        fprintf(f, "  %12e\n", probas[i]);
    }
    fprintf(f, "] );\n");
  } else {
    fprintf(f, "discrete [ ");
    for (int i = 0; i < nbVals; i++) fprintf(f, "%8.4f ", values[i]);
    fprintf(f, "] [ ");
    for (int i = 0; i < nbVals; i++) fprintf(f, "%8.4f ", probas[i]);
    fprintf(f, "] ");
  }
}

double discreteDistribution::getProba(double x) {
  double p = 0.0;
  for (int i = 0; i < nbVals; i++)
    if (fabs(values[i] - x) < VALUE_TOLERANCE) p = probas[i];
  return p;
}

bool discreteDistribution::readable(int i) const {
  if (i >= 0 && i < nbVals) return true;
  printf("Warning: accessing entry '%d' out of range [0..%d]", i, nbVals);
  printf(" in discreteDistribution object. 0.0 assumed.\n");
  return false;
}

double discreteDistribution::getProbaByIndex(int i) { return readable(i) ? probas[i] : 0.0; }

double discreteDistribution::getValue(int i) { return readable(i) ? values[i] : 0.0; }

bool discreteDistribution::setProba(int i, double x) {
  if (i < 0 || i >= nbVals) {
    printf("Warning: try to set entry '%d' out of range [0..%d]", i, nbVals);
    printf(" in discreteDistribution object.\n");
    return false;
  }
  probas[i] = x;
  return true;
}

double discreteDistribution::distanceL1(discreteDistribution* other) {
  // A tie in size makes this the larger; values k from the smaller's size up to the larger's add
  // the larger's probability at k in full.
  discreteDistribution* larger = nbVals >= other->nbVals ? this : other;
  discreteDistribution* smaller = larger == this ? other : this;
  const int common = smaller->nbVals;
  double sum = 0.0;
  for (int k = 0; k < common; k++) sum += fabs(larger->getProba(k) - smaller->getProba(k));
  for (int k = common; k < larger->nbVals; k++) sum += larger->getProba(k);
  return sum;
}

bool discreteDistribution::incompatibleSize(discreteDistribution* other, const char* who) const {
  // True only when this size is -2 and the other's differs; the message names the other's size
  // first.
  if (nbVals == other->nbVals || nbVals != -2) return false;
  fputs(who, stderr);
  fprintf(stderr, "incompatible state space size (%d<>%d)\n", other->nbVals, nbVals);
  return true;
}

// Only an infinite (-2) size that differs from the other's is refused.
// Other size differences are harmless: the sum runs over this
// distribution's points and looks the other's probabilities up by value,
// so a value the other lacks counts with probability 0. We keep that
// rather than refuse comparisons of supports of different lengths.
double discreteDistribution::distanceL2(discreteDistribution* other) {
  if (incompatibleSize(other, "Error in Distrib_Distance_L2: ")) return -1;
  double sum = 0.0;
  for (int k = 0; k < nbVals; k++) {
    const double d = other->getProba(k) - probas[k];
    sum += d * d;
  }
  return sqrt(sum);
}

double discreteDistribution::distanceLinfinity(discreteDistribution* other) {
  if (incompatibleSize(other, "Error in distanceLinfinity: ")) return -1;
  double largest = 0.0;
  for (int k = 0; k < nbVals; k++) {
    const double d = fabs(other->getProba(k) - probas[k]);
    if (d > largest) largest = d;
  }
  return largest;
}
