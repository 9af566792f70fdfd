#include "matrix/sparseMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "distributions/diracDistribution.h"
#include "distributions/discreteDistribution.h"
#include "matrix/storeEntry.h"

namespace {

// Whether (i, j) is a cell of m; a warning on stdout when not.
bool writable(const sparseMatrix& m, int i, int j) {
  if (i >= 0 && i < m.origSize && j >= 0 && j < m.destSize) return true;
  printf("Warning: setting value to (%d,%d) in matrix of size (%ld,%ld).", i, j,
         static_cast<long>(m.origSize), static_cast<long>(m.destSize));
  printf(" Ignored.\n");
  return false;
}

void prefetchRead(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace

// The usual checks, then the storage's append (sparseMatrixStorage.cpp).
bool sparseMatrix::setEntry(int i, int j, double x) {
  refuseChange();
  return writable(*this, i, j) && append(i, j, x);
}

bool sparseMatrix::addToEntry(int i, int j, double x) {
  refuseChange();
  if (!writable(*this, i, j)) return false;
  const int n = rowLength(i);
  for (int k = 0; k < n; k++) {
    if (rowColumns(i)[k] == j) {
      slotVals[begin(i) + k] += x;
      return true;
    }
  }
  return append(i, j, x);
}

// Rows read by the accessors below must exist: reading the row tables at
// another index would read outside them.
void sparseMatrix::checkRow(int i) const {
  if (i < 0 || i >= origSize) throw std::out_of_range("sparseMatrix: row index out of range");
}

double sparseMatrix::getEntry(int i, int j) {
  checkRow(i);
  const int n = rowLength(i);
  const int* c = rowColumns(i);
  const double* v = rowValues(i);
  double sum = 0.0;
  for (int k = 0; k < n; k++)
    if (c[k] == j) sum += v[k];
  return sum;
}

int sparseMatrix::getNbElts(int i) {
  if (i < 0 || i >= origSize) {
    fprintf(stderr, "Warning in sparseMatrix::getNbElts:");
    fprintf(stderr, " index %d out of bounds. 0 returned.\n", i);
    return 0;
  }
  return rowLength(i);
}

int sparseMatrix::getCol(int i, int k) {
  checkRow(i);
  if (k < 0 || k >= rowLength(i)) {
    fprintf(stderr, "Warning in sparseMatrix: index %d out of bounds. -1 returned.\n", k);
    return -1;
  }
  return rowColumns(i)[k];
}

double sparseMatrix::getEntryByCol(int i, int k) {
  checkRow(i);
  if (k < 0 || k >= rowLength(i)) {
    fprintf(stderr, "Warning in sparseMatrix::getEntryBycol(): index %d out of bounds. 0 returned.\n", k);
    return 0.0;
  }
  return rowValues(i)[k];
}

double sparseMatrix::rowSum(int i) {
  checkRow(i);
  const int n = rowLength(i);
  double sum = 0.0;
  for (int k = 0; k < n; k++) sum += rowValues(i)[k];
  return sum;
}

sparseMatrix* sparseMatrix::copy() {
  std::unique_ptr<sparseMatrix> m(new sparseMatrix(static_cast<int>(origSize), static_cast<int>(destSize)));
  m->matrixType = matrixType;
  for (long long i = 0; i < origSize; i++)
    for (int k = 0; k < rowLength(i); k++)
      zelvane::storeEntry(*m, static_cast<int>(i), rowColumns(i)[k], rowValues(i)[k]);
  return m.release();
}

void sparseMatrix::evaluateValue(double* v, double* out) {
  for (long long i = 0; i < origSize; i++) {
    out[i] = 0.0;
    out[i] = evaluateValueState(v, static_cast<int>(i));
  }
}

void sparseMatrix::evaluateMeasure(double* m, double* out) {
  if (origSize <= 0) return;
  for (long long j = 0; j < destSize; j++) out[j] = 0.0;
  for (long long i = 0; i < origSize; i++)
    for (int k = 0; k < rowLength(i); k++) out[rowColumns(i)[k]] += m[i] * rowValues(i)[k];
}

int sparseMatrix::consolidate(int i, int* cols, double* vals) {
  const int n = rowLength(i);
  for (int k = 0; k < n; k++) vals[k] = 0.0;
  int m = 0;
  for (int k = 0; k < n; k++) {
    int pos = 0;
    while (pos < m && cols[pos] != rowColumns(i)[k]) pos++;
    if (pos == m) cols[m++] = rowColumns(i)[k];
    vals[pos] += rowValues(i)[k];
  }
  return m;
}

// Scattered reads of a large v wait on memory. Once packed, the slot
// kReadAhead further on (a later entry of this row or of a row that
// follows, or the zeroed pad) always exists, so its v cell can be requested
// now; a sweep in row order meets it soon after. Prefetching changes no
// value, only when it arrives.
double sparseMatrix::evaluateAhead(const double* v, int i) const {
  const int n = rowLength(i);
  const int* c = rowColumns(i);
  const double* x = rowValues(i);
  double sum = 0.0;
  for (int k = 0; k < n; k++) {
    prefetchRead(v + c[k + kReadAhead]);
    sum += v[c[k]] * x[k];
  }
  return sum;
}

// Whether evaluateValueState should prefetch (see kLargeVector). Judged on
// windows of 64 consecutive entries, one every 4096: reads are scattered
// when a window touches more than 16 distinct 4 KiB pages of v (random
// successors touch nearly 64; a sweep whose successors stay near the row,
// or keep returning to a few states, touches two or three).
bool sparseMatrix::scatteredColumns(const int* cols, long long count, long long width) {
  if (width <= kLargeVector) return false;
  constexpr int window = 64;
  long long windows = 0;
  long long blocks = 0;
  int block[window];
  for (long long at = 0; at + window <= count; at += 4096) {
    for (int k = 0; k < window; k++) block[k] = cols[at + k] >> 9;
    std::sort(block, block + window);
    blocks += std::unique(block, block + window) - block;
    windows++;
  }
  return blocks > 16 * windows;
}

bool sparseMatrix::scatteredReads() const { return scatteredColumns(slotCols, slotsUsed, destSize); }

// ------------------------------------------------ Markov chain operations

discreteDistribution* sparseMatrix::getTransDistrib(int i) {
  if (i < 0 || i >= origSize) {
    fprintf(stderr, "Warning in sparseMatrix::getTransDistrib(): row %d out of bounds. Null returned.\n", i);
    return nullptr;
  }
  const int n = rowLength(i);
  std::vector<double> points;
  std::vector<double> probas;
  if (matrixType == 0) {
    for (int k = 0; k < n; k++) {
      points.push_back(rowColumns(i)[k]);
      probas.push_back(rowValues(i)[k]);
    }
    return new discreteDistribution(n, points.data(), probas.data());
  }
  if (matrixType == 1) {
    if (n == 0) return new diracDistribution(i);
    const double d = getEntry(i, i);
    // No total exit rate: no jump can be taken from this state, so it stays
    // where it is (as embed() treats it) instead of dividing by zero.
    if (d == 0) {
      fprintf(stderr, "Warning in getTransDistrib(): state %d has no exit rate. Dirac(%d) returned.\n", i, i);
      return new diracDistribution(i);
    }
    for (int k = 0; k < n; k++) {
      if (rowColumns(i)[k] == i) continue;
      points.push_back(rowColumns(i)[k]);
      probas.push_back(-rowValues(i)[k] / d);
    }
    return new discreteDistribution(static_cast<int>(points.size()), points.data(), probas.data());
  }
  fprintf(stderr, "Warning in getTransDistrib(): unknown type for sparseMatrix. Dirac(0) returned.\n");
  return new diracDistribution(0);
}

namespace {

// The checks uniformize() and embed() share, in their order, each with the
// caller's own message. Returns true when the transformation may go on;
// otherwise *refused is what to return instead: a copy for a matrix of the
// wrong kind, null for one of the wrong shape.
bool acceptsGenerator(sparseMatrix& m, const char* unknownKind, const char* discreteKind, const char* nonSquare,
                      const char* infinite, sparseMatrix** refused) {
  *refused = nullptr;
  if (m.matrixType == 2) {
    fputs(unknownKind, stderr);
    *refused = m.copy();
    return false;
  }
  if (m.matrixType != 1) {
    fputs(discreteKind, stderr);
    *refused = m.copy();
    return false;
  }
  if (m.origSize != m.destSize) {
    fputs(nonSquare, stderr);
    return false;
  }
  if (m.origSize == -2) {
    fputs(infinite, stderr);
    return false;
  }
  return true;
}

}  // namespace

sparseMatrix* sparseMatrix::uniformize() {
  sparseMatrix* refused;
  if (!acceptsGenerator(*this, "Error: cannot uniformize matrix of unknown type. Copy of the original returned.\n",
                        "Error: cannot uniformize discrete-time matrix. Copy of the original returned.\n",
                        "Error: cannot uniformize non-square matrix. Null returned.\n",
                        "Error: cannot uniformize sparse matrices with infinite state spaces. Null returned.\n",
                        &refused))
    return refused;
  const int n = static_cast<int>(origSize);
  double nu = 0.0;
  for (int i = 0; i < n; i++) {
    const double exitRate = -getEntry(i, i);
    if (exitRate > nu) nu = exitRate;
  }
  std::unique_ptr<sparseMatrix> p(new sparseMatrix(n));
  p->matrixType = 0;
  for (int i = 0; i < n; i++) {
    const int count = rowLength(i);
    if (count == 0) zelvane::storeEntry(*p, i, i, 1.0);
    for (int k = 0; k < count; k++) {
      const int j = rowColumns(i)[k];
      if (j == i)
        zelvane::storeEntry(*p, i, i, rowValues(i)[k] / nu + 1);
      else
        zelvane::storeEntry(*p, i, j, rowValues(i)[k] / nu);
    }
  }
  return p.release();
}

sparseMatrix* sparseMatrix::embed() {
  sparseMatrix* refused;
  if (!acceptsGenerator(*this, "Error: cannot embed matrix of unknown type. Copy of the original returned.\n",
                        "Error: cannot embed a stochastic matrix. Copy of the original returned.\n",
                        "Error: cannot embed in non-square matrix. Null returned.\n",
                        "Error: cannot embed sparse matrices with infinite state spaces. Null returned.\n",
                        &refused))
    return refused;
  const int n = static_cast<int>(origSize);
  std::unique_ptr<sparseMatrix> p(new sparseMatrix(n));
  p->matrixType = 0;
  for (int i = 0; i < n; i++) {
    const double d = getEntry(i, i);
    const int count = rowLength(i);
    if (count == 0 || d == 0) {
      fprintf(stderr, "Warning in embed(): state %d is absorbing.", i);
      fprintf(stderr, "Embedding will not work correctly.\n");
      zelvane::storeEntry(*p, i, i, 1.0);
      continue;
    }
    for (int k = 0; k < count; k++)
      if (rowColumns(i)[k] != i) zelvane::storeEntry(*p, i, rowColumns(i)[k], -rowValues(i)[k] / d);
  }
  return p.release();
}

// Rewrites the packed rows in place, from the first down: a merged row is
// never longer than the stored one, so each lands at or before its own
// start, after the rows before it.
void sparseMatrix::normalize() {
  refuseChange();
  pack();
  if (!isPacked()) throw std::bad_alloc();
  if (rowStart == nullptr) return;
  int longest = 0;
  for (long long i = 0; i < origSize; i++)
    if (rowLength(static_cast<int>(i)) > longest) longest = rowLength(static_cast<int>(i));
  std::vector<int> cols(static_cast<size_t>(longest));
  std::vector<double> vals(static_cast<size_t>(longest));
  std::vector<std::pair<int, double>> merged;
  merged.reserve(static_cast<size_t>(longest));
  long long at = 0;  // where the next row goes
  for (long long i = 0; i < origSize; i++) {
    const int row = static_cast<int>(i);
    const int len = rowLength(row);
    const int m = len == 0 ? 0 : consolidate(row, cols.data(), vals.data());
    merged.clear();
    for (int k = 0; k < m; k++) merged.emplace_back(cols[k], vals[k]);
    std::sort(merged.begin(), merged.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    rowStart[i] = at;
    for (int k = 0; k < m; k++) {
      slotCols[at + k] = merged[k].first;
      slotVals[at + k] = merged[k].second;
    }
    at += m;
  }
  rowStart[origSize] = at;
  // Rows that got shorter leave room (and no pad) after the last one: the
  // next pack() gives it back.
  if (at != slotsUsed) {
    slotsUsed = at;
    touch();
  }
}

void sparseMatrix::diagnose(FILE* f) {
  if (f == nullptr) return;
  fprintf(f, "Diagnostic for sparseMatrix structure:\n");
  const char* kind = "undefined";
  if (matrixType == 0) kind = "discrete";
  if (matrixType == 1) kind = "continuous";
  if (matrixType == 2) kind = "unknown";
  fprintf(f, "- generator type:        %s\n", kind);
  fprintf(f, "- number of origin states:      %ld\n", static_cast<long>(origSize));
  fprintf(f, "- number of destination states: %ld\n", static_cast<long>(destSize));

  long long transitions = 0;
  int emptyRows = 0;
  int maxOut = 0;
  int minOut = static_cast<int>(destSize);
  double maxValue = -1e38;
  double minValue = 1e38;
  double maxSum = -1e38;
  double minSum = 1e38;
  double mismatch = 0.0;
  std::vector<int> inDegree(static_cast<size_t>(destSize), 0);
  for (long long i = 0; i < origSize; i++) {
    const int row = static_cast<int>(i);
    const int n = rowLength(row);
    if (n == 0) {
      emptyRows++;
      continue;
    }
    transitions += n;
    if (n > maxOut) maxOut = n;
    if (n < minOut) minOut = n;
    double stored = 0.0;
    for (int k = 0; k < n; k++) {
      const double x = rowValues(row)[k];
      if (x > maxValue) maxValue = x;
      if (x < minValue) minValue = x;
      stored += x;
      if (rowColumns(row)[k] != row) inDegree[rowColumns(row)[k]]++;
    }
    const double sum = rowSum(row);
    if (sum > maxSum) maxSum = sum;
    if (sum < minSum) minSum = sum;
    const double gap = fabs(stored - sum);
    if (gap > mismatch) mismatch = gap;
  }
  int maxIn = 0;
  int minIn = static_cast<int>(origSize);
  for (int degree : inDegree) {
    if (degree > maxIn) maxIn = degree;
    if (degree < minIn) minIn = degree;
  }

  fprintf(f, "- number of transitions: %d\n", static_cast<int>(transitions));
  fprintf(f, "- number of empty rows:  %d\n", emptyRows);
  fprintf(f, "- maximum outdegree:     %d\n", maxOut);
  fprintf(f, "- minimum outdegree:     %d\n", minOut);
  fprintf(f, "- maximum indegree:      %d\n", maxIn);
  fprintf(f, "- minimum indegree:      %d\n", minIn);
  fprintf(f, "- maximum value:         %12.6e\n", maxValue);
  fprintf(f, "- minimum value:         %12.6e\n", minValue);
  fprintf(f, "- maximum row sum:       %12.6e\n", maxSum);
  fprintf(f, "- minimum row sum:       %12.6e\n", minSum);
  fprintf(f, "- row sum mismatch:      %12.6f\n", mismatch);
}

// ----------------------------------------------------------- text formats

void sparseMatrix::write(FILE* f, const std::string& format) {
  if (f == nullptr) return;
  const int n = static_cast<int>(origSize);
  // The dense forms read every cell, as the generic writer does.
  if (format == "PELTRA" || format == "SCILAB" || format == "MatrixMarket-full" || format == "Full") {
    transitionStructure::write(f, format);
  } else if (format == "R") {
    fprintf(f, "%s\n", toString("R").c_str());
  } else if (format == "Ers") {
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowLength(i); k++) fprintf(f, "%10d %10d %12e\n", i, rowColumns(i)[k], rowValues(i)[k]);
  } else if (format == "MARCA" || format == "MatrixMarket-sparse" || format == "Maple") {
    // Merged rows: duplicates summed, columns in order of first appearance.
    int longest = 0;
    for (int i = 0; i < n; i++)
      if (rowLength(i) > longest) longest = rowLength(i);
    std::vector<int> cols(static_cast<size_t>(longest));
    std::vector<double> vals(static_cast<size_t>(longest));
    const bool maple = format == "Maple";
    for (int i = 0; i < n; i++) {
      const int m = consolidate(i, cols.data(), vals.data());
      for (int k = 0; k < m; k++) {
        if (!maple)
          fprintf(f, "%10d %10d %12e\n", i + 1, cols[k] + 1, vals[k]);
        else if (i == n - 1 && k == m - 1)
          fprintf(f, "(%d,%d)=%12e\n", i + 1, cols[k] + 1, vals[k]);
        else
          fprintf(f, "(%d,%d)=%12e,\n", i + 1, cols[k] + 1, vals[k]);
      }
    }
  } else if (format == "Matlab") {
    fprintf(f, "theRows = [");
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowLength(i); k++) fprintf(f, " %4d", i);
    fprintf(f, "]';\n");
    fprintf(f, "theColumns = [");
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowLength(i); k++) fprintf(f, " %4d", rowColumns(i)[k]);
    fprintf(f, "]';\n");
    fprintf(f, "theValues = [");
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowLength(i); k++) fprintf(f, " %12f", rowValues(i)[k]);
    fprintf(f, "]';\n");
  } else {
    fprintf(stderr, "Warning in sparseMatrix::write(): format %s not recognized. Ignored.", format.c_str());
  }
}
