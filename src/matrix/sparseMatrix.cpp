#include "matrix/sparseMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "distributions/diracDistribution.h"
#include "distributions/discreteDistribution.h"

namespace {

// Marks a row whose arrays live in the packed blocks.
constexpr int kPackedRow = -1;

template <typename T>
T* zeroedArray(long long n) {
  void* p = calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace

void sparseMatrix::init(int rows, int cols) {
  if (rows < 0 || cols < 0) throw std::bad_array_new_length();
  origSize = rows;
  destSize = cols;
  matrixType = 2;
  rowNbElts = nullptr;
  rowCols = nullptr;
  rowVals = nullptr;
  rowCap = nullptr;
  packedCols = nullptr;
  packedVals = nullptr;
  packedCount = 0;
  dirty = false;
  try {
    rowNbElts = zeroedArray<int>(rows);
    rowCap = zeroedArray<int>(rows);
    rowCols = zeroedArray<int*>(rows);
    rowVals = zeroedArray<double*>(rows);
  } catch (...) {
    free(rowNbElts);
    free(rowCap);
    free(rowCols);
    free(rowVals);
    throw;
  }
}

sparseMatrix::sparseMatrix(int n) { init(n, n); }

sparseMatrix::sparseMatrix(int rows, int cols) { init(rows, cols); }

sparseMatrix::~sparseMatrix() {
  for (long long i = 0; i < origSize; i++) {
    if (rowCap[i] != kPackedRow) {
      free(rowCols[i]);
      free(rowVals[i]);
    }
  }
  free(packedCols);
  free(packedVals);
  free(rowNbElts);
  free(rowCap);
  free(rowCols);
  free(rowVals);
}

bool sparseMatrix::rowIsPacked(int i) const { return rowCap[i] == kPackedRow; }

// Rows grow geometrically; the count is raised only once both arrays have
// room, so a failed reallocation leaves the row exactly as it was.
bool sparseMatrix::append(int i, int j, double x) {
  int n = rowNbElts[i];
  if (rowIsPacked(i) || n == rowCap[i]) {
    long long grown = n < 4 ? 4 : static_cast<long long>(n) * 2;
    if (grown > 0x7fffffff) grown = 0x7fffffff;
    if (n == 0x7fffffff) return false;
    int* cols;
    double* vals;
    if (rowIsPacked(i)) {
      cols = static_cast<int*>(malloc(sizeof(int) * grown));
      vals = static_cast<double*>(malloc(sizeof(double) * grown));
      if (cols == nullptr || vals == nullptr) {
        free(cols);
        free(vals);
        return false;
      }
      memcpy(cols, rowCols[i], sizeof(int) * n);
      memcpy(vals, rowVals[i], sizeof(double) * n);
    } else {
      cols = static_cast<int*>(realloc(rowCols[i], sizeof(int) * grown));
      if (cols == nullptr) return false;
      rowCols[i] = cols;
      vals = static_cast<double*>(realloc(rowVals[i], sizeof(double) * grown));
      if (vals == nullptr) return false;
    }
    rowCols[i] = cols;
    rowVals[i] = vals;
    rowCap[i] = static_cast<int>(grown);
  }
  rowCols[i][n] = j;
  rowVals[i][n] = x;
  rowNbElts[i] = n + 1;
  dirty = true;
  return true;
}

bool sparseMatrix::setEntry(int i, int j, double x) {
  if (i < 0 || i >= origSize || j < 0 || j >= destSize) {
    printf("Warning: setting value to (%d,%d) in matrix of size (%ld,%ld).", i, j,
           static_cast<long>(origSize), static_cast<long>(destSize));
    printf(" Ignored.\n");
    return false;
  }
  return append(i, j, x);
}

bool sparseMatrix::addToEntry(int i, int j, double x) {
  if (i < 0 || i >= origSize || j < 0 || j >= destSize) {
    printf("Warning: setting value to (%d,%d) in matrix of size (%ld,%ld).", i, j,
           static_cast<long>(origSize), static_cast<long>(destSize));
    printf(" Ignored.\n");
    return false;
  }
  const int n = rowNbElts[i];
  for (int k = 0; k < n; k++) {
    if (rowCols[i][k] == j) {
      rowVals[i][k] += x;
      return true;
    }
  }
  return append(i, j, x);
}

double sparseMatrix::getEntry(int i, int j) {
  const int n = rowNbElts[i];
  const int* c = rowCols[i];
  const double* v = rowVals[i];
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
  return rowNbElts[i];
}

int sparseMatrix::getCol(int i, int k) {
  if (k < 0 || k >= rowNbElts[i]) {
    fprintf(stderr, "Warning in sparseMatrix: index %d out of bounds. -1 returned.\n", k);
    return -1;
  }
  return rowCols[i][k];
}

double sparseMatrix::getEntryByCol(int i, int k) {
  if (k < 0 || k >= rowNbElts[i]) {
    fprintf(stderr, "Warning in sparseMatrix::getEntryBycol(): index %d out of bounds. 0 returned.\n", k);
    return 0.0;
  }
  return rowVals[i][k];
}

double sparseMatrix::rowSum(int i) {
  const int n = rowNbElts[i];
  double sum = 0.0;
  for (int k = 0; k < n; k++) sum += rowVals[i][k];
  return sum;
}

sparseMatrix* sparseMatrix::copy() {
  sparseMatrix* m = new sparseMatrix(static_cast<int>(origSize), static_cast<int>(destSize));
  m->matrixType = matrixType;
  for (long long i = 0; i < origSize; i++)
    for (int k = 0; k < rowNbElts[i]; k++)
      m->setEntry(static_cast<int>(i), rowCols[i][k], rowVals[i][k]);
  return m;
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
    for (int k = 0; k < rowNbElts[i]; k++) out[rowCols[i][k]] += m[i] * rowVals[i][k];
}

int sparseMatrix::consolidate(int i, int* cols, double* vals) {
  const int n = rowNbElts[i];
  for (int k = 0; k < n; k++) vals[k] = 0.0;
  int m = 0;
  for (int k = 0; k < n; k++) {
    int pos = 0;
    while (pos < m && cols[pos] != rowCols[i][k]) pos++;
    if (pos == m) cols[m++] = rowCols[i][k];
    vals[pos] += rowVals[i][k];
  }
  return m;
}

// Copies every row into fresh contiguous blocks, then releases the old
// storage. If the blocks cannot be allocated the matrix stays as it is
// (still correct, only slower to read).
void sparseMatrix::pack() {
  if (!dirty) return;
  long long total = 0;
  for (long long i = 0; i < origSize; i++) total += rowNbElts[i];
  int* cols = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(total > 0 ? total : 1)));
  double* vals = static_cast<double*>(malloc(sizeof(double) * static_cast<size_t>(total > 0 ? total : 1)));
  if (cols == nullptr || vals == nullptr) {
    free(cols);
    free(vals);
    return;
  }
  long long at = 0;
  for (long long i = 0; i < origSize; i++) {
    const int n = rowNbElts[i];
    if (n == 0) continue;
    memcpy(cols + at, rowCols[i], sizeof(int) * n);
    memcpy(vals + at, rowVals[i], sizeof(double) * n);
    if (rowCap[i] != kPackedRow) {
      free(rowCols[i]);
      free(rowVals[i]);
    }
    rowCols[i] = cols + at;
    rowVals[i] = vals + at;
    rowCap[i] = kPackedRow;
    at += n;
  }
  free(packedCols);
  free(packedVals);
  packedCols = cols;
  packedVals = vals;
  packedCount = total;
  dirty = false;
}

long long sparseMatrix::storageBytes() const {
  long long bytes = origSize * static_cast<long long>(2 * sizeof(int) + sizeof(int*) + sizeof(double*));
  bytes += packedCount * static_cast<long long>(sizeof(int) + sizeof(double));
  for (long long i = 0; i < origSize; i++)
    if (rowCap[i] != kPackedRow) bytes += rowCap[i] * static_cast<long long>(sizeof(int) + sizeof(double));
  return bytes;
}

// ------------------------------------------------ Markov chain operations

discreteDistribution* sparseMatrix::getTransDistrib(int i) {
  if (i < 0 || i >= origSize) {
    fprintf(stderr, "Warning in sparseMatrix::getTransDistrib(): row %d out of bounds. Null returned.\n", i);
    return nullptr;
  }
  const int n = rowNbElts[i];
  std::vector<double> points;
  std::vector<double> probas;
  if (matrixType == 0) {
    for (int k = 0; k < n; k++) {
      points.push_back(rowCols[i][k]);
      probas.push_back(rowVals[i][k]);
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
      if (rowCols[i][k] == i) continue;
      points.push_back(rowCols[i][k]);
      probas.push_back(-rowVals[i][k] / d);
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
  sparseMatrix* p = new sparseMatrix(n);
  p->matrixType = 0;
  for (int i = 0; i < n; i++) {
    const int count = rowNbElts[i];
    if (count == 0) p->setEntry(i, i, 1.0);
    for (int k = 0; k < count; k++) {
      const int j = rowCols[i][k];
      if (j == i)
        p->setEntry(i, i, rowVals[i][k] / nu + 1);
      else
        p->setEntry(i, j, rowVals[i][k] / nu);
    }
  }
  return p;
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
  sparseMatrix* p = new sparseMatrix(n);
  p->matrixType = 0;
  for (int i = 0; i < n; i++) {
    const double d = getEntry(i, i);
    const int count = rowNbElts[i];
    if (count == 0 || d == 0) {
      fprintf(stderr, "Warning in embed(): state %d is absorbing.", i);
      fprintf(stderr, "Embedding will not work correctly.\n");
      p->setEntry(i, i, 1.0);
      continue;
    }
    for (int k = 0; k < count; k++)
      if (rowCols[i][k] != i) p->setEntry(i, rowCols[i][k], -rowVals[i][k] / d);
  }
  return p;
}

// Rewrites each row within its own storage: the merged row is never longer
// than the stored one, so this works the same for rows that own their
// arrays and for rows that live in the packed blocks. The next pack()
// closes the gaps left in the blocks.
void sparseMatrix::normalize() {
  int longest = 0;
  for (long long i = 0; i < origSize; i++)
    if (rowNbElts[i] > longest) longest = rowNbElts[i];
  std::vector<int> cols(static_cast<size_t>(longest));
  std::vector<double> vals(static_cast<size_t>(longest));
  std::vector<std::pair<int, double>> merged;
  merged.reserve(static_cast<size_t>(longest));
  for (long long i = 0; i < origSize; i++) {
    const int row = static_cast<int>(i);
    if (rowNbElts[row] == 0) continue;
    const int m = consolidate(row, cols.data(), vals.data());
    merged.clear();
    for (int k = 0; k < m; k++) merged.emplace_back(cols[k], vals[k]);
    std::sort(merged.begin(), merged.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    for (int k = 0; k < m; k++) {
      rowCols[row][k] = merged[k].first;
      rowVals[row][k] = merged[k].second;
    }
    if (m != rowNbElts[row]) dirty = true;
    rowNbElts[row] = m;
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
    const int n = rowNbElts[row];
    if (n == 0) {
      emptyRows++;
      continue;
    }
    transitions += n;
    if (n > maxOut) maxOut = n;
    if (n < minOut) minOut = n;
    double stored = 0.0;
    for (int k = 0; k < n; k++) {
      const double x = rowVals[row][k];
      if (x > maxValue) maxValue = x;
      if (x < minValue) minValue = x;
      stored += x;
      if (rowCols[row][k] != row) inDegree[rowCols[row][k]]++;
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
      for (int k = 0; k < rowNbElts[i]; k++) fprintf(f, "%10d %10d %12e\n", i, rowCols[i][k], rowVals[i][k]);
  } else if (format == "MARCA" || format == "MatrixMarket-sparse" || format == "Maple") {
    // Merged rows: duplicates summed, columns in order of first appearance.
    int longest = 0;
    for (int i = 0; i < n; i++)
      if (rowNbElts[i] > longest) longest = rowNbElts[i];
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
      for (int k = 0; k < rowNbElts[i]; k++) fprintf(f, " %4d", i);
    fprintf(f, "]';\n");
    fprintf(f, "theColumns = [");
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowNbElts[i]; k++) fprintf(f, " %4d", rowCols[i][k]);
    fprintf(f, "]';\n");
    fprintf(f, "theValues = [");
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowNbElts[i]; k++) fprintf(f, " %12f", rowVals[i][k]);
    fprintf(f, "]';\n");
  } else {
    fprintf(stderr, "Warning in sparseMatrix::write(): format %s not recognized. Ignored.", format.c_str());
  }
}
