// The storage of sparseMatrix: compressed rows filled at the end, room
// reserved inside rows, the log of entries appended out of turn, and
// pack(), which merges everything back into rows back to back.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "matrix/sparseMatrix.h"
#include "util/bigBlock.h"

using zelvane::bigAlloc;
using zelvane::bigFree;
using zelvane::bigRealloc;

void sparseMatrix::init(int rows, int cols) {
  if (rows < 0 || cols < 0) throw std::bad_array_new_length();
  origSize = rows;
  destSize = cols;
  matrixType = 2;
  rowStart = nullptr;
  rowCount = nullptr;
  slotCols = nullptr;
  slotVals = nullptr;
  slotsUsed = 0;
  slotsHeld = 0;
  tailRow = -1;
  logEntries = nullptr;
  logUsed = 0;
  logHeld = 0;
  logPerRow = nullptr;
  logged.store(false, std::memory_order_relaxed);
  packed.store(false, std::memory_order_relaxed);
  readAhead = false;
}

sparseMatrix::sparseMatrix(int n) { init(n, n); }

sparseMatrix::sparseMatrix(int rows, int cols) { init(rows, cols); }

sparseMatrix::~sparseMatrix() {
  dropLog();
  bigFree(slotCols);
  bigFree(slotVals);
  bigFree(rowStart);
  bigFree(rowCount);
}

void sparseMatrix::refuseChange() const {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
}

// Both blocks resized; on failure they keep (at least) the slots they had.
bool sparseMatrix::resizeSlots(long long held) {
  int* cols = static_cast<int*>(bigRealloc(slotCols, sizeof(int) * static_cast<size_t>(held)));
  if (cols == nullptr) return false;
  slotCols = cols;
  double* vals = static_cast<double*>(bigRealloc(slotVals, sizeof(double) * static_cast<size_t>(held)));
  if (vals == nullptr) {
    if (held < slotsHeld) slotsHeld = held;
    return false;
  }
  slotVals = vals;
  slotsHeld = held;
  return true;
}

bool sparseMatrix::reserveSlots(long long more) {
  if (slotsUsed + more <= slotsHeld) return true;
  return resizeSlots(std::max({slotsHeld * 2, slotsUsed + more, 16LL}));
}

bool sparseMatrix::offsetTable() {
  if (rowStart != nullptr) return true;
  rowStart = static_cast<long long*>(bigAlloc(sizeof(long long) * static_cast<size_t>(origSize + 1)));
  if (rowStart == nullptr) return false;
  rowStart[0] = 0;
  return true;
}

void sparseMatrix::openRow(int i) {
  for (long long r = tailRow + 2; r <= i; r++) rowStart[r] = slotsUsed;
  rowStart[i + 1] = slotsUsed;
  tailRow = i;
}

void sparseMatrix::closeRows() {
  if (rowStart == nullptr) return;
  for (long long r = tailRow + 2; r <= origSize; r++) rowStart[r] = slotsUsed;
  tailRow = origSize - 1;
}

bool sparseMatrix::append(int i, int j, double x) {
  touch();
  if (rowCount == nullptr && i >= tailRow) {
    if (!offsetTable() || !reserveSlots(1)) return false;
    if (i > tailRow)
      openRow(i);
    else if (rowStart[i + 1] - rowStart[i] == kLongestRow)
      return false;
    slotCols[slotsUsed] = j;
    slotVals[slotsUsed] = x;
    rowStart[i + 1] = ++slotsUsed;
    return true;
  }
  if (rowCount != nullptr && rowCount[i] < rowStart[i + 1] - rowStart[i]) {
    const long long at = rowStart[i] + rowCount[i]++;
    slotCols[at] = j;
    slotVals[at] = x;
    return true;
  }
  return logEntryOf(i, j, x);
}

bool sparseMatrix::logEntryOf(int i, int j, double x) {
  if (logPerRow == nullptr) {
    logPerRow = static_cast<int*>(bigAlloc(sizeof(int) * static_cast<size_t>(origSize)));
    if (logPerRow == nullptr) return false;
    memset(logPerRow, 0, sizeof(int) * static_cast<size_t>(origSize));
  }
  const long long stored = rowCount != nullptr ? rowCount[i] : rowStart[i + 1] - rowStart[i];
  if (stored + logPerRow[i] == kLongestRow) return false;
  if (logUsed == logHeld) {
    const long long want = std::max(logHeld * 2, 1024LL);
    logEntry* grown = static_cast<logEntry*>(bigRealloc(logEntries, sizeof(logEntry) * static_cast<size_t>(want)));
    if (grown == nullptr) return false;
    logEntries = grown;
    logHeld = want;
  }
  logEntries[logUsed++] = logEntry{i, j, x};
  logPerRow[i]++;
  logged.store(true, std::memory_order_relaxed);
  return true;
}

void sparseMatrix::dropLog() {
  bigFree(logEntries);
  bigFree(logPerRow);
  logEntries = nullptr;
  logPerRow = nullptr;
  logUsed = logHeld = 0;
}

// The rows with room keep their order in the blocks: each moves down to
// just after the one before it.
void sparseMatrix::closeRoom() {
  long long at = 0;
  for (long long i = 0; i < origSize; i++) {
    const int n = rowCount[i];
    if (n > 0 && rowStart[i] != at) {
      memmove(slotCols + at, slotCols + rowStart[i], sizeof(int) * n);
      memmove(slotVals + at, slotVals + rowStart[i], sizeof(double) * n);
    }
    rowStart[i] = at;
    at += n;
  }
  rowStart[origSize] = at;
  slotsUsed = at;
  bigFree(rowCount);
  rowCount = nullptr;
}

// In place, from the last row down: the blocks grow to hold every entry,
// each row moves up by the number of logged entries of the rows before it
// (so it lands at or past where it was, over slots already moved away),
// leaving room after it for its own; then the log is walked in order, each
// entry put after those of its row already placed.
bool sparseMatrix::mergeLog() {
  const long long total = slotsUsed + logUsed;
  if (total + kReadAhead > slotsHeld && !resizeSlots(total + kReadAhead)) return false;
  long long shift = logUsed;
  long long end = slotsUsed;  // where the row being moved ends
  rowStart[origSize] = total;
  for (long long i = origSize - 1; i >= 0; i--) {
    const long long from = rowStart[i];
    const int n = static_cast<int>(end - from);
    shift -= logPerRow[i];
    if (shift > 0 && n > 0) {
      memmove(slotCols + from + shift, slotCols + from, sizeof(int) * n);
      memmove(slotVals + from + shift, slotVals + from, sizeof(double) * n);
    }
    rowStart[i] = from + shift;
    logPerRow[i] = n;  // from here on: the entries row i holds
    end = from;
  }
  for (long long k = 0; k < logUsed; k++) {
    const logEntry& e = logEntries[k];
    const long long at = rowStart[e.row] + logPerRow[e.row]++;
    slotCols[at] = e.col;
    slotVals[at] = e.val;
  }
  slotsUsed = total;
  dropLog();
  return true;
}

void sparseMatrix::settleLog() const {
  std::lock_guard<std::mutex> hold(packing);
  if (!logged.load(std::memory_order_relaxed)) return;
  // A reader of a matrix the caller owns: the rows it reads change only in
  // layout, never in content.
  if (!const_cast<sparseMatrix*>(this)->packLocked()) throw std::bad_alloc();
}

void sparseMatrix::pack() {
  if (packed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(packing);
  packLocked();
}

bool sparseMatrix::packLocked() {
  if (packed.load(std::memory_order_relaxed)) return true;
  if (rowStart != nullptr) {
    if (rowCount != nullptr)
      closeRoom();
    else
      closeRows();
    if (logUsed > 0 && !mergeLog()) return false;
  }
  // The blocks shrink to the entries and the pad (a smaller block never
  // fails to keep its start; a failure only leaves room unused).
  const long long held = slotsUsed + kReadAhead;
  const bool fits = slotsHeld == held || resizeSlots(held) || slotsHeld >= held;
  if (fits) {
    // The pad: valid columns (0) that the read-ahead of the last rows reads.
    for (long long k = slotsUsed; k < held; k++) {
      slotCols[k] = 0;
      slotVals[k] = 0.0;
    }
    readAhead = scatteredReads();
    packed.store(true, std::memory_order_release);
  }
  // Readers waiting for the log go on only now that nothing moves.
  logged.store(false, std::memory_order_release);
  return fits;
}

bool sparseMatrix::reserve(long long more) {
  refuseChange();
  if (more <= 0) return true;
  return reserveSlots(more);
}

bool sparseMatrix::reserve(const std::vector<int>& rowSizes) {
  refuseChange();
  if (static_cast<long long>(rowSizes.size()) > origSize) return false;
  long long extra = 0;
  for (int s : rowSizes) {
    if (s < 0) return false;
    extra += s;
  }
  pack();
  if (!isPacked() || !offsetTable()) return false;
  closeRows();
  const size_t rows = rowSizes.size();
  for (size_t i = 0; i < rows; i++)
    if (rowSizes[i] > kLongestRow - (rowStart[i + 1] - rowStart[i])) return false;
  int* count = static_cast<int*>(bigAlloc(sizeof(int) * static_cast<size_t>(origSize > 0 ? origSize : 1)));
  if (count == nullptr) return false;
  if (slotsUsed + extra > slotsHeld && !resizeSlots(slotsUsed + extra)) {
    bigFree(count);
    return false;
  }
  // From the last row down, each row moves up by the room of the rows
  // before it (so it lands at or past where it was, over slots already
  // moved away); its own room follows it.
  long long shift = extra;
  long long end = slotsUsed;  // where the row being moved ends
  rowStart[origSize] = slotsUsed + extra;
  for (long long i = origSize - 1; i >= 0; i--) {
    const long long from = rowStart[i];
    const int n = static_cast<int>(end - from);
    if (i < static_cast<long long>(rows)) shift -= rowSizes[static_cast<size_t>(i)];
    if (shift > 0 && n > 0) {
      memmove(slotCols + from + shift, slotCols + from, sizeof(int) * n);
      memmove(slotVals + from + shift, slotVals + from, sizeof(double) * n);
    }
    rowStart[i] = from + shift;
    count[i] = n;
    end = from;
  }
  slotsUsed += extra;
  rowCount = count;
  touch();
  return true;
}

bool sparseMatrix::appendRow(int i, const int* cols, const double* vals, int n) {
  refuseChange();
  if (n <= 0) return true;
  if (i == tailRow && rowCount == nullptr && n > kLongestRow - (rowStart[i + 1] - rowStart[i])) return false;
  if (rowCount != nullptr || i < tailRow) {
    for (int k = 0; k < n; k++)
      if (!append(i, cols[k], vals[k])) return false;
    return true;
  }
  touch();
  if (!offsetTable() || !reserveSlots(n)) return false;
  if (i > tailRow) openRow(i);
  memcpy(slotCols + slotsUsed, cols, sizeof(int) * n);
  memcpy(slotVals + slotsUsed, vals, sizeof(double) * n);
  slotsUsed += n;
  rowStart[i + 1] = slotsUsed;
  return true;
}

long long sparseMatrix::storageBytes() const {
  long long bytes = slotsHeld * static_cast<long long>(sizeof(int) + sizeof(double));
  if (rowStart != nullptr) bytes += (origSize + 1) * static_cast<long long>(sizeof(long long));
  if (rowCount != nullptr) bytes += origSize * static_cast<long long>(sizeof(int));
  bytes += logHeld * static_cast<long long>(sizeof(logEntry));
  if (logPerRow != nullptr) bytes += origSize * static_cast<long long>(sizeof(int));
  return bytes;
}
