// The entry points of bulk fills: sparseMatrix::reserve and appendRow.
#include <cstring>

#include "matrix/sparseMatrix.h"

bool sparseMatrix::reserve(long long more) {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
  if (more <= 0) return true;
  return ownColumns() && reserveSlots(more);
}

bool sparseMatrix::appendRow(int i, const int* cols, const double* vals, int n) {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
  if (n <= 0) return true;
  if (!ownColumns() || !explicitOffsets()) return false;  // bulk fills write them as they go
  const int have = rowLength(i);
  if (n > 0x7fffffff - have) return false;
  if (rowCount == nullptr) {
    if (i >= tailRow) {
      // The compact layout goes on at the end of the arena.
      if (!offsetsHold(n) || !reserveSlots(n)) return false;
      if (i > tailRow) openRow(i);
      memcpy(slotCols + slotsUsed, cols, sizeof(int) * n);
      memcpy(slotVals + slotsUsed, vals, sizeof(double) * n);
      slotsUsed += n;
      setOffset(static_cast<long long>(i) + 1, slotsUsed);
      packed = false;
      readAhead = false;
      return true;
    }
    if (!loosen()) return false;
  }
  const int want = have + n;
  if (want > rowCap[i]) {
    if (i == tailRow) {
      // The row ends the arena: it grows in place.
      if (!reserveSlots(want - rowCap[i])) return false;
      slotsUsed += want - rowCap[i];
    } else {
      // It moves to the end of the arena, exactly as long as it will be.
      if (!reserveSlots(want)) return false;
      if (have > 0) {
        memcpy(slotCols + slotsUsed, colsOf(i), sizeof(int) * have);
        memcpy(slotVals + slotsUsed, valsOf(i), sizeof(double) * have);
      }
      rowStart[i] = slotsUsed;
      slotsUsed += want;
      tailRow = i;
    }
    rowCap[i] = want;
  }
  memcpy(colsOf(i) + have, cols, sizeof(int) * n);
  memcpy(valsOf(i) + have, vals, sizeof(double) * n);
  rowCount[i] = want;
  packed = false;
  readAhead = false;
  return true;
}
