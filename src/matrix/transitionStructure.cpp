#include "matrix/transitionStructure.h"

transitionStructure::transitionStructure() : matrixType(2), origSize(0), destSize(0) {}

transitionStructure::~transitionStructure() {}

discreteDistribution* transitionStructure::getTransDistrib(int) { return nullptr; }

transitionStructure* transitionStructure::uniformize() { return nullptr; }

transitionStructure* transitionStructure::embed() { return nullptr; }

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
