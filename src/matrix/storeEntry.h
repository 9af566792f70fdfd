#ifndef ZELVANE_MATRIX_STOREENTRY_H
#define ZELVANE_MATRIX_STOREENTRY_H

#include <new>

#include "matrix/sparseMatrix.h"

namespace zelvane {

// setEntry for operations that build a new matrix (copies, transforms,
// reward tables): an entry within the matrix that setEntry could not store
// means memory ran out, and a half-built result would be silently wrong, so
// it throws std::bad_alloc. Indices out of range keep setEntry's warning.
inline void storeEntry(sparseMatrix& m, int i, int j, double x) {
  if (!m.setEntry(i, j, x) && i >= 0 && i < m.origSize && j >= 0 && j < m.destSize)
    throw std::bad_alloc();
}

}  // namespace zelvane

#endif
