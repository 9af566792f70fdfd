#include "matrix/sparseMatrix.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
