#ifndef ZELVANE_TESTS_MATRIX_STOREDROWS_H
#define ZELVANE_TESTS_MATRIX_STOREDROWS_H

#include <utility>
#include <vector>

#include "matrix/sparseMatrix.h"

// One stored entry (column, value) and a row of them in storage order.
using entry = std::pair<int, double>;
using rowEntries = std::vector<entry>;

// The stored entries of row i, read through the public accessors.
inline rowEntries storedRow(sparseMatrix& m, int i) {
  rowEntries row;
  for (int k = 0; k < m.getNbElts(i); k++) row.emplace_back(m.getCol(i, k), m.getEntryByCol(i, k));
  return row;
}

#endif
