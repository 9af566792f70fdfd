#ifndef ZELVANE_MATRIX_TRANSITIONSTRUCTURE_H
#define ZELVANE_MATRIX_TRANSITIONSTRUCTURE_H

#include <cstdio>

class discreteDistribution;

// Abstract matrix of transition probabilities, rates or rewards: a kind
// (0 discrete-time, 1 continuous-time, 2 unknown) and two dimensions.
class transitionStructure {
 public:
  transitionStructure();
  virtual ~transitionStructure();

  // Appends x at (i, j); false when out of range or out of memory.
  virtual bool setEntry(int i, int j, double x) = 0;
  // Value of cell (i, j): the sum of its stored entries, 0.0 when none.
  virtual double getEntry(int i, int j) = 0;
  // Number of stored entries of row i.
  virtual int getNbElts(int i) = 0;
  // Column of the k-th stored entry of row i.
  virtual int getCol(int i, int k) = 0;
  // Value of the k-th stored entry of row i.
  virtual double getEntryByCol(int i, int k) = 0;
  // Row i as a distribution over columns (not available yet: null).
  virtual discreteDistribution* getTransDistrib(int i);
  // Sum of the stored values of row i.
  virtual double rowSum(int i) = 0;
  // A new matrix with the same kind, sizes and entries (caller owns it).
  virtual transitionStructure* copy() = 0;
  // Transformations of a rate or probability matrix (caller owns the result).
  virtual transitionStructure* uniformize();
  virtual transitionStructure* embed();
  // out = m x matrix; the default only warns on stderr.
  virtual void evaluateMeasure(double* m, double* out);
  // out = matrix x v.
  virtual void evaluateValue(double* v, double* out) = 0;

  // Reads one "%d %d %lf" triple from f and stores it with setEntry.
  bool readEntry(FILE* f);
  // Dense form of row i: cols[j] = j, vals[j] = getEntry(i, j); returns
  // origSize (the historical count, kept as is).
  int consolidate(int i, int* cols, double* vals);

  int matrixType;
  long long origSize;
  long long destSize;
};

#endif
