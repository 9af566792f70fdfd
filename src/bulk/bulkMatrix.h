#ifndef ZELVANE_BULK_BULKMATRIX_H
#define ZELVANE_BULK_BULKMATRIX_H

#include <cstdint>

class sparseMatrix;

// Whole matrices in and out of compressed-sparse-row arrays in one call,
// for callers that hold their data in arrays (the Python package fills
// models from NumPy and SciPy this way). The arena is reserved once and
// each row appended whole (sparseMatrix::reserve, appendRow), so a matrix
// filled here holds the entries that setEntry calls in the same order
// would give, in the same order.

namespace zelvane {

// What a fill refused, the first problem met in row order.
struct entryProblem {
  enum kind {
    none = 0,
    badRowPointers = 1,  // indptr not starting at 0, decreasing, or past the entries
    columnOutOfRange = 2,
    notFinite = 3,
    negative = 4,
    rowSumNotOne = 5,
  };
  int what = none;
  long long row = -1;
  long long col = -1;   // the column of the entry (badRowPointers: -1)
  double value = 0.0;   // the entry, or the row's sum
};

// Checks made while filling: finiteCheck refuses NaN and infinite values;
// stochasticCheck also refuses negative values and rows whose sum differs
// from 1 by more than rowSumTolerance.
enum entryCheck { noCheck = 0, finiteCheck = 1, stochasticCheck = 2 };
constexpr double rowSumTolerance = 1e-10;

// A new rows x cols matrix (caller owns it) holding, row after row, the
// entries indptr[i] .. indptr[i+1]-1 of indices/data in their order,
// duplicates and zeros kept. indptr has rows + 1 cells; each index array
// holds 32- or 64-bit signed integers (indptrWidth / indicesWidth bytes).
// Structure problems (row pointers, columns) are always refused; values are
// checked as `check` says. On a refusal: null, with *problem filled.
// Negative sizes throw std::bad_array_new_length, exhausted memory
// std::bad_alloc.
sparseMatrix* matrixFromCSR(int rows, int cols, const void* indptr, int indptrWidth,
                            const void* indices, int indicesWidth, long long nbIndices,
                            const double* data, long long nbData, int check,
                            entryProblem* problem);

// The checks of matrixFromCSR alone, nothing built: true when the arrays
// would be accepted, else false with *problem filled as matrixFromCSR
// fills it.
bool checkCSR(int rows, int cols, const void* indptr, int indptrWidth, const void* indices,
              int indicesWidth, long long nbIndices, const double* data, long long nbData,
              int check, entryProblem* problem);

// A new rows x cols matrix from the row-major dense array data, keeping the
// non-zero cells (NaN counts as non-zero) row by row. Checks as above,
// applied to every cell.
sparseMatrix* matrixFromDense(int rows, int cols, const double* data, int check,
                              entryProblem* problem);

// Number of stored entries of m, all rows together.
long long storedEntries(const sparseMatrix* m);

// m's stored entries in CSR form: indptr holds rows + 1 cells, indices and
// data storedEntries(m) cells each.
void matrixToCSR(const sparseMatrix* m, int64_t* indptr, int32_t* indices, double* data);

// Rows and columns of m.
long long matrixRows(const sparseMatrix* m);
long long matrixCols(const sparseMatrix* m);

}  // namespace zelvane

#endif
