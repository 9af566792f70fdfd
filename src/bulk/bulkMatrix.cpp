#include "bulk/bulkMatrix.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "util/interrupt.h"

namespace zelvane {

namespace {

// Rows filled or read between two polls for an interrupt: the poll reads
// the clock, a row may be a handful of entries.
constexpr int kRowsPerPoll = 4096;

// Checks one value against `check`; false (with *problem filled) when
// it is refused.
inline bool acceptValue(double x, long long row, long long col, int check,
                        entryProblem* problem) {
  if (check == noCheck) return true;
  if (!std::isfinite(x)) {
    *problem = entryProblem{entryProblem::notFinite, row, col, x};
    return false;
  }
  if (check == stochasticCheck && x < 0.0) {
    *problem = entryProblem{entryProblem::negative, row, col, x};
    return false;
  }
  return true;
}

inline bool acceptRowSum(double sum, long long row, int check, entryProblem* problem) {
  if (check != stochasticCheck || std::fabs(sum - 1.0) <= rowSumTolerance) return true;
  *problem = entryProblem{entryProblem::rowSumNotOne, row, -1, sum};
  return false;
}

// The columns of entries begin..end-1 as the matrix stores them (int): the
// caller's own array when it holds 32-bit ints, else a copy in scratch.
static_assert(sizeof(int) == sizeof(int32_t), "columns are stored as 32-bit ints");
inline const int* rowColumns(const int32_t* indices, long long begin, long long,
                             std::vector<int>&) {
  return reinterpret_cast<const int*>(indices + begin);
}
inline const int* rowColumns(const int64_t* indices, long long begin, long long end,
                             std::vector<int>& scratch) {
  scratch.resize(static_cast<size_t>(end - begin));
  for (long long k = begin; k < end; k++) scratch[k - begin] = static_cast<int>(indices[k]);
  return scratch.data();
}

// Walks the CSR arrays in row order, checking them: the row pointers first
// (every later read then stays inside the arrays), then each row's entries,
// each accepted row handed to row(i, begin, end); start() runs once the
// pointers passed. False, with *problem filled, at the first refusal.
template <typename Ptr, typename Idx, class Start, class Row>
bool scanCSR(int rows, int cols, const Ptr* indptr, const Idx* indices, long long nbEntries,
             const double* data, int check, entryProblem* problem, Start start, Row row) {
  if (indptr[0] != 0) {
    *problem = entryProblem{entryProblem::badRowPointers, 0, -1, 0.0};
    return false;
  }
  for (int i = 0; i < rows; i++) {
    if (indptr[i + 1] < indptr[i] || static_cast<long long>(indptr[i + 1]) > nbEntries ||
        indptr[i + 1] - indptr[i] > 0x7fffffff) {
      *problem = entryProblem{entryProblem::badRowPointers, i, -1, 0.0};
      return false;
    }
  }
  start();
  for (int i = 0; i < rows; i++) {
    if (i % kRowsPerPoll == 0) pollInterrupt();
    const long long begin = static_cast<long long>(indptr[i]);
    const long long end = static_cast<long long>(indptr[i + 1]);
    double sum = 0.0;
    for (long long k = begin; k < end; k++) {
      const long long j = static_cast<long long>(indices[k]);
      const double x = data[k];
      if (j < 0 || j >= cols) {
        *problem = entryProblem{entryProblem::columnOutOfRange, i, j, x};
        return false;
      }
      if (!acceptValue(x, i, j, check, problem)) return false;
      sum += x;
    }
    if (!acceptRowSum(sum, i, check, problem)) return false;
    row(i, begin, end);
  }
  return true;
}

template <typename Ptr, typename Idx>
sparseMatrix* fillCSR(int rows, int cols, const Ptr* indptr, const Idx* indices,
                      long long nbEntries, const double* data, int check,
                      entryProblem* problem) {
  std::unique_ptr<sparseMatrix> m;
  std::vector<int> scratch;
  auto start = [&] {
    m.reset(new sparseMatrix(rows, cols));
    if (!m->reserve(static_cast<long long>(indptr[rows]))) throw std::bad_alloc();
  };
  auto row = [&](int i, long long begin, long long end) {
    const int* c = rowColumns(indices, begin, end, scratch);
    if (!m->appendRow(i, c, data + begin, static_cast<int>(end - begin)))
      throw std::bad_alloc();
  };
  if (!scanCSR(rows, cols, indptr, indices, nbEntries, data, check, problem, start, row))
    return nullptr;
  // Packed while the matrix is still this thread's own: solves then only
  // read it.
  m->pack();
  return m.release();
}

// Calls f with the typed row pointers and column indices of the CSR
// arrays (32- or 64-bit each), after the checks both callers share.
template <class F>
auto withTypedCSR(int rows, int cols, const void* indptr, int indptrWidth, const void* indices,
                  int indicesWidth, entryProblem* problem, F f) {
  *problem = entryProblem();
  if (rows < 0 || cols < 0) throw std::bad_array_new_length();
  auto byIndices = [&](auto* ptr) {
    if (indicesWidth == 8) return f(ptr, static_cast<const int64_t*>(indices));
    return f(ptr, static_cast<const int32_t*>(indices));
  };
  if (indptrWidth == 8) return byIndices(static_cast<const int64_t*>(indptr));
  return byIndices(static_cast<const int32_t*>(indptr));
}

}  // namespace

sparseMatrix* matrixFromCSR(int rows, int cols, const void* indptr, int indptrWidth,
                            const void* indices, int indicesWidth, long long nbIndices,
                            const double* data, long long nbData, int check,
                            entryProblem* problem) {
  const long long nbEntries = nbIndices < nbData ? nbIndices : nbData;
  return withTypedCSR(rows, cols, indptr, indptrWidth, indices, indicesWidth, problem,
                      [&](auto* ptr, auto* idx) {
                        return fillCSR(rows, cols, ptr, idx, nbEntries, data, check, problem);
                      });
}

bool checkCSR(int rows, int cols, const void* indptr, int indptrWidth, const void* indices,
              int indicesWidth, long long nbIndices, const double* data, long long nbData,
              int check, entryProblem* problem) {
  const long long nbEntries = nbIndices < nbData ? nbIndices : nbData;
  return withTypedCSR(rows, cols, indptr, indptrWidth, indices, indicesWidth, problem,
                      [&](auto* ptr, auto* idx) {
                        return scanCSR(rows, cols, ptr, idx, nbEntries, data, check, problem,
                                       [] {}, [](int, long long, long long) {});
                      });
}

sparseMatrix* matrixFromDense(int rows, int cols, const double* data, int check,
                              entryProblem* problem) {
  *problem = entryProblem();
  if (rows < 0 || cols < 0) throw std::bad_array_new_length();
  const long long cells = static_cast<long long>(rows) * cols;
  long long nonZero = 0;
  for (long long k = 0; k < cells; k++) nonZero += data[k] != 0.0;
  std::unique_ptr<sparseMatrix> m(new sparseMatrix(rows, cols));
  if (!m->reserve(nonZero)) throw std::bad_alloc();
  // One row's non-zero cells, gathered and then appended in one step.
  std::vector<int> rowCols(static_cast<size_t>(cols));
  std::vector<double> rowVals(static_cast<size_t>(cols));
  for (int i = 0; i < rows; i++) {
    if (i % kRowsPerPoll == 0) pollInterrupt();
    const double* row = data + static_cast<long long>(i) * cols;
    double sum = 0.0;
    int n = 0;
    for (int j = 0; j < cols; j++) {
      const double x = row[j];
      // A zero cell is finite, not negative, adds nothing to the row's sum
      // and is not stored: the scan of a mostly empty row is one compare
      // per cell (NaN is not zero and is checked).
      if (x == 0.0) continue;
      if (!acceptValue(x, i, j, check, problem)) return nullptr;
      sum += x;
      rowCols[n] = j;
      rowVals[n] = x;
      n++;
    }
    if (!acceptRowSum(sum, i, check, problem)) return nullptr;
    if (!m->appendRow(i, rowCols.data(), rowVals.data(), n)) throw std::bad_alloc();
  }
  m->pack();
  return m.release();
}

long long storedEntries(const sparseMatrix* m) {
  long long n = 0;
  for (long long i = 0; i < m->origSize; i++) n += m->rowLength(static_cast<int>(i));
  return n;
}

void matrixToCSR(const sparseMatrix* m, int64_t* indptr, int32_t* indices, double* data) {
  long long at = 0;
  indptr[0] = 0;
  for (long long i = 0; i < m->origSize; i++) {
    if (i % kRowsPerPoll == 0) pollInterrupt();
    const int n = m->rowLength(static_cast<int>(i));
    const int* c = m->rowColumns(static_cast<int>(i));
    const double* x = m->rowValues(static_cast<int>(i));
    for (int k = 0; k < n; k++) {
      indices[at + k] = c[k];
      data[at + k] = x[k];
    }
    at += n;
    indptr[i + 1] = at;
  }
}

long long matrixRows(const sparseMatrix* m) { return m->origSize; }
long long matrixCols(const sparseMatrix* m) { return m->destSize; }

}  // namespace zelvane
