#include "matrix/transitionStructure.h"

#include <vector>

#include "distributions/discreteDistribution.h"

transitionStructure::transitionStructure() : matrixType(2), origSize(0), destSize(0) {}

transitionStructure::~transitionStructure() {}

void transitionStructure::evaluateMeasure(double*, double*) {
  fprintf(stderr, "Warning in transitionStructure::evaluateDistribution: not implemented.\n");
}

bool transitionStructure::readEntry(FILE* f) {
  int row = 0;
  int col = 0;
  double value = 0.0;
  if (fscanf(f, "%d %d %lf", &row, &col, &value) != 3) return false;
  return setEntry(row, col, value);
}

int transitionStructure::consolidate(int i, int* cols, double* vals) {
  for (long long j = 0; j < destSize; j++) {
    cols[j] = static_cast<int>(j);
    vals[j] = getEntry(i, static_cast<int>(j));
  }
  return static_cast<int>(origSize);
}

// Only a measure with one point per origin state can be pushed through the
// matrix; anything else would read past the end of its probabilities, so it
// is refused. A rectangular matrix maps origin states to destination states
// of another space, where d's values (labels of origin states) mean
// nothing: the result's points are then the destination indices, as in
// getTransDistrib.
discreteDistribution* transitionStructure::evaluateMeasure(discreteDistribution* d) {
  if (d == nullptr) {
    fprintf(stderr, "Error in transitionStructure::evaluateMeasure: no distribution given. Null returned.\n");
    return nullptr;
  }
  if (d->nbVals != origSize) {
    fprintf(stderr, "Error in transitionStructure::evaluateMeasure: the distribution has %d points, the matrix %lld origin states. Null returned.\n",
            d->nbVals, origSize);
    return nullptr;
  }
  // Zero-filled, so a matrix type whose product computes nothing gives the
  // null measure rather than garbage.
  std::vector<double> out(static_cast<size_t>(destSize), 0.0);
  evaluateMeasure(d->probas, out.data());
  if (origSize == destSize) return new discreteDistribution(static_cast<int>(origSize), d->values, out.data());
  std::vector<double> labels(static_cast<size_t>(destSize));
  for (size_t j = 0; j < labels.size(); j++) labels[j] = static_cast<double>(j);
  return new discreteDistribution(static_cast<int>(destSize), labels.data(), out.data());
}
