#ifndef ZELVANE_MATRIX_TRANSITIONSTRUCTURE_H
#define ZELVANE_MATRIX_TRANSITIONSTRUCTURE_H

#include <cstdio>
#include <string>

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
  // Row i as a distribution over destination states (caller owns it).
  virtual discreteDistribution* getTransDistrib(int i) = 0;
  // Sum of the stored values of row i.
  virtual double rowSum(int i) = 0;
  // A new matrix with the same kind, sizes and entries (caller owns it).
  virtual transitionStructure* copy() = 0;
  // Discrete-time chain of a continuous-time generator, by uniformization
  // (caller owns the result).
  virtual transitionStructure* uniformize() = 0;
  // Jump chain of a continuous-time generator (caller owns the result).
  virtual transitionStructure* embed() = 0;
  // out = m x matrix; the default only warns on stderr.
  virtual void evaluateMeasure(double* m, double* out);
  // out = matrix x v.
  virtual void evaluateValue(double* v, double* out) = 0;

  // The measure d (one point per origin state, in index order) times the
  // matrix, as a new distribution owned by the caller. d must have
  // origSize points; otherwise, or when d is null, an error on stderr and
  // null. On a square matrix the points keep d's values; on a rectangular
  // one they are the destination indices 0..destSize-1.
  discreteDistribution* evaluateMeasure(discreteDistribution* d);

  // Writes the matrix to f in one of the text formats "PELTRA", "MARCA",
  // "MatrixMarket-sparse", "Ers", "Maple", "MatrixMarket-full", "Full",
  // "R", "SCILAB", "Matlab", reading every cell with getEntry (zeros
  // included). Nothing when f is null; an unknown keyword writes a warning
  // on stderr and nothing on f.
  void write(FILE* f, const std::string& format);
  // The "R", "SCILAB" or "PELTRA" text of the matrix, cells read with
  // getEntry; an empty string with a warning on stderr for any other
  // keyword.
  std::string toString(const std::string& format);

  // Reads one "%d %d %lf" triple from f and stores it with setEntry.
  bool readEntry(FILE* f);
  // Dense form of row i: cols[j] = j, vals[j] = getEntry(i, j) for j in
  // [0, destSize); returns origSize, the number of rows, not the number of
  // entries written.
  int consolidate(int i, int* cols, double* vals);

  int matrixType;
  long long origSize;
  long long destSize;
};

#endif
