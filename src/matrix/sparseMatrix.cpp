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
#include "matrix/sparseMatrixLog.h"
#include "matrix/storeEntry.h"
#include "util/bigBlock.h"

namespace {

using zelvane::bigAlloc;
using zelvane::bigFree;
using zelvane::bigRealloc;

}  // namespace

void sparseMatrix::init(int rows, int cols) {
  if (rows < 0 || cols < 0) throw std::bad_array_new_length();
  origSize = rows;
  destSize = cols;
  matrixType = 2;
  rowStart = nullptr;
  narrowStart = nullptr;
  sharedColumns = nullptr;
  rowWidth = 0;
  implicitRows = true;
  rowCap = nullptr;
  rowCount = nullptr;
  slotCols = nullptr;
  slotVals = nullptr;
  slotsUsed = 0;
  slotsHeld = 0;
  slotsReady = 0;
  slotsPosted = 0;
  tailRow = -1;
  packed = false;
  readAhead = false;
  pending.store(nullptr, std::memory_order_relaxed);
  spareLog = nullptr;
  pendingTail = -1;
  spreadEntries = 0;
  // No offset table yet: rows filled in turn with one length never need
  // one (explicitOffsets makes it when they do).
}

sparseMatrix::sparseMatrix(int n) { init(n, n); }

sparseMatrix::sparseMatrix(int rows, int cols) { init(rows, cols); }

sparseMatrix::~sparseMatrix() {
  dropPending();
  bigFree(slotCols);
  bigFree(slotVals);
  bigFree(rowStart);
  bigFree(narrowStart);
  free(sharedColumns);
  free(rowCap);
  free(rowCount);
}

// Makes room for `more` slots past slotsUsed, doubling the arena. Large
// blocks grow by moving their pages, not by copying them, and pages not
// yet written cost no memory (util/bigBlock.h). On failure nothing changes
// (a column block that did grow is only larger than needed).
bool sparseMatrix::reserveSlots(long long more, bool useKept) {
  if (slotsUsed + more <= slotsHeld) return true;
  long long want = slotsHeld * 2;
  if (want < slotsUsed + more) want = slotsUsed + more;
  // The first block holds two slots per row: most matrices have at least
  // that many entries, pages not written cost nothing, and pack() gives
  // back what a sparser matrix left unused. Starting lower would make the
  // many matrices of two entries per row grow once, and a block from
  // malloc that grows leaves its old pages behind in the heap, still
  // resident, until something reuses them.
  if (slotsHeld == 0 && want < 2 * origSize) want = 2 * origSize;
  if (want < 16) want = 16;
  // Room for the pad pack() lays after the last entry, so that a matrix
  // that fills its block is packed without moving it.
  want += kReadAhead;
  int* cols = static_cast<int*>(bigRealloc(slotCols, sizeof(int) * static_cast<size_t>(want), useKept));
  if (cols == nullptr) return false;
  slotCols = cols;
  double* vals = static_cast<double*>(bigRealloc(slotVals, sizeof(double) * static_cast<size_t>(want), useKept));
  if (vals == nullptr) return false;
  slotVals = vals;
  slotsHeld = want;
  return true;
}

void sparseMatrix::adoptSlots(int* cols, double* vals, long long used, long long held) {
  bigFree(slotCols);
  bigFree(slotVals);
  slotCols = cols;
  slotVals = vals;
  slotsUsed = used;
  slotsHeld = held;
  slotsReady = used;
  slotsPosted = used;
}

// Asks for the pages of the next stretch of the arena before the usual
// case of setEntry writes them one by one.
void sparseMatrix::readySlots() {
  const long long end = std::min(slotsHeld, slotsUsed + kReadyAhead);
  // A frontier left from another arena only costs faults.
  if (slotsPosted < slotsUsed || slotsPosted > slotsHeld) slotsPosted = slotsUsed;
  readyStretch(slotCols, slotVals, slotsUsed, end, slotsPosted, slotsHeld, false, 1);
  slotsReady = end;
}

void sparseMatrix::readyStretch(int* cols, double* vals, long long from, long long to, long long& posted,
                                long long bound, bool down, long long stretches) {
  // The part of the stretch not handed over.
  const long long askFrom = down ? from : std::max(from, posted);
  const long long askTo = down ? std::min(to, posted) : to;
  if (askTo > askFrom) {
    zelvane::prepareForWriting(cols + askFrom, sizeof(int) * static_cast<size_t>(askTo - askFrom));
    zelvane::prepareForWriting(vals + askFrom, sizeof(double) * static_cast<size_t>(askTo - askFrom));
  }
  const long long span = kReadyAhead * stretches;
  long long lo, hi;
  if (down) {
    if (posted <= from - span / 2) return;
    hi = std::min(posted, from);
    lo = std::max(bound, hi - span);
  } else {
    if (posted >= to + span / 2) return;
    lo = std::max(posted, to);
    hi = std::min(bound, lo + span);
  }
  if (hi <= lo || hi < kBackgroundFrom) return;
  // Both arrays taken, or the frontier stays (the stretches are then
  // asked for on the walk's thread).
  const bool taken = zelvane::prepareAhead(cols + lo, sizeof(int) * static_cast<size_t>(hi - lo)) &&
                     zelvane::prepareAhead(vals + lo, sizeof(double) * static_cast<size_t>(hi - lo));
  if (taken) posted = down ? lo : hi;
}

// Most rows are short: a loop beats a library call for them.
void sparseMatrix::moveSlots(long long from, long long to, int n) {
  if (n > 16) {
    memmove(slotCols + to, slotCols + from, sizeof(int) * n);
    memmove(slotVals + to, slotVals + from, sizeof(double) * n);
  } else if (to < from) {
    for (int k = 0; k < n; k++) {
      slotCols[to + k] = slotCols[from + k];
      slotVals[to + k] = slotVals[from + k];
    }
  } else {
    for (int k = n - 1; k >= 0; k--) {
      slotCols[to + k] = slotCols[from + k];
      slotVals[to + k] = slotVals[from + k];
    }
  }
}

bool sparseMatrix::offsetTable() {
  if (narrowStart != nullptr || rowStart != nullptr) return true;
  const size_t count = static_cast<size_t>(origSize + 1);
  if (slotsUsed <= kNarrowLimit)
    narrowStart = static_cast<unsigned*>(bigAlloc(sizeof(unsigned) * count));
  else
    rowStart = static_cast<long long*>(bigAlloc(sizeof(long long) * count));
  return narrowStart != nullptr || rowStart != nullptr;
}

bool sparseMatrix::explicitOffsets() {
  if (rowCount != nullptr && implicitRows && !closeSpread()) return false;
  if (!implicitRows) return true;
  if (!offsetTable()) return false;
  for (long long r = 0; r <= tailRow; r++) setOffset(r, r * rowWidth);
  setOffset(tailRow + 1, slotsUsed);
  implicitRows = false;
  return true;
}

bool sparseMatrix::uniformRows() const {
  return tailRow == origSize - 1 && (origSize == 0 || rowLength(static_cast<int>(tailRow)) == rowWidth);
}

void sparseMatrix::openRow(int i) {
  for (long long r = tailRow + 1; r <= i; r++) setOffset(r, slotsUsed);
  setOffset(static_cast<long long>(i) + 1, slotsUsed);
  tailRow = i;
}

bool sparseMatrix::loosen() {
  if (narrowStart != nullptr && !widenOffsets()) return false;
  const size_t rows = origSize > 0 ? static_cast<size_t>(origSize) : 1;
  int* count = static_cast<int*>(calloc(rows, sizeof(int)));
  int* cap = static_cast<int*>(calloc(rows, sizeof(int)));
  if (count == nullptr || cap == nullptr) {
    free(count);
    free(cap);
    return false;
  }
  for (long long r = 0; r <= tailRow; r++)
    count[r] = cap[r] = static_cast<int>(rowStart[r + 1] - rowStart[r]);
  for (long long r = tailRow + 1; r < origSize; r++) rowStart[r] = slotsUsed;
  rowCount = count;
  rowCap = cap;
  return true;
}

// In the compact layout, an append to the last row opened (or to a later
// one) lands at the end of the arena. Otherwise, in the loose layout, a
// row grows in place while it has reserved slots and nothing waits in the
// log; else the entry goes to the log, after the entries waiting there.
bool sparseMatrix::append(int i, int j, double x) {
  if (!ownColumns()) return false;
  packed = false;
  readAhead = false;
  if (pending.load(std::memory_order_relaxed) != nullptr) return logEntry(i, j, x);
  if (spreadLayout()) return appendSpread(i, j, x);
  if (rowCount == nullptr && i < tailRow && spreadOutOfTurn()) return appendSpread(i, j, x);
  if (implicitRows) {
    // Rows of one length go on without offsets: one more entry for the
    // tail row while it is shorter than the others (row 0 sets the width),
    // or the first entry of the next row once the tail row is full.
    const long long tailLength = tailRow < 0 ? 0 : slotsUsed - tailRow * rowWidth;
    const bool more = i == tailRow && (tailRow == 0 ? tailLength < kLongestRow : tailLength < rowWidth);
    const bool next = i == tailRow + 1 && (tailRow <= 0 || tailLength == rowWidth);
    if (more || next) {
      if (!reserveSlots(1)) return false;
      tailRow = i;
      slotCols[slotsUsed] = j;
      slotVals[slotsUsed] = x;
      slotsUsed++;
      if (tailRow == 0) rowWidth = static_cast<int>(slotsUsed);
      return true;
    }
    if (!explicitOffsets()) return false;
  }
  if (rowCount == nullptr) {
    if (i >= tailRow) {
      if (i == tailRow && offsetAt(i + 1) - offsetAt(i) == kLongestRow) return false;
      if (!offsetsHold(1) || !reserveSlots(1)) return false;
      if (i > tailRow) openRow(i);
      slotCols[slotsUsed] = j;
      slotVals[slotsUsed] = x;
      setOffset(i + 1, ++slotsUsed);
      return true;
    }
    return logEntry(i, j, x);
  }
  const int n = rowCount[i];
  if (n == rowCap[i]) return logEntry(i, j, x);
  const long long at = rowStart[i] + n;
  slotCols[at] = j;
  slotVals[at] = x;
  rowCount[i] = n + 1;
  return true;
}

// The usual case first, on its own so that it costs no more than its
// checks and stores: one more entry for the row being filled, or the first
// one of the next row, with room left in the arena (and, for rows kept
// without offsets, in the row's width; the next row needs the tail row
// complete then). Everything else, an index out of range included, goes
// the long way.
bool sparseMatrix::setEntry(int i, int j, double x) {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
  if (i >= 0 && i < origSize && j >= 0 && j < destSize && pending.load(std::memory_order_relaxed) == nullptr &&
      rowCount == nullptr && sharedColumns == nullptr && slotsUsed < slotsReady) {
    const long long inTail = slotsUsed - tailRow * rowWidth;
    const bool fits = implicitRows ? tailRow > 0 && (i == tailRow ? inTail < rowWidth : i == tailRow + 1 && inTail == rowWidth)
                                   : (narrowStart == nullptr || slotsUsed < kNarrowLimit) &&
                                         (i == tailRow ? offsetAt(i + 1) - offsetAt(i) < kLongestRow : i == tailRow + 1);
    if (fits) {
      // The offset of row i is already slotsUsed when it is the next row.
      slotCols[slotsUsed] = j;
      slotVals[slotsUsed] = x;
      slotsUsed++;
      tailRow = i;
      if (!implicitRows) setOffset(i + 1, slotsUsed);
      packed = false;
      readAhead = false;
      return true;
    }
  }
  return setEntryAnyway(i, j, x);
}

bool sparseMatrix::setEntryAnyway(int i, int j, double x) {
  if (i < 0 || i >= origSize || j < 0 || j >= destSize) {
    printf("Warning: setting value to (%d,%d) in matrix of size (%ld,%ld).", i, j,
           static_cast<long>(origSize), static_cast<long>(destSize));
    printf(" Ignored.\n");
    return false;
  }
  // While entries wait in the log (a matrix filled out of turn), every
  // entry joins them.
  if (pending.load(std::memory_order_relaxed) != nullptr) return logEntry(i, j, x);
  // Or one more entry for a spread row with a free slot.
  if (spreadLayout()) {
    if (rowCount[i] == rowWidth) return append(i, j, x);
    putSpread(i, j, x);
    return true;
  }
  // The stretch of the arena made ready ahead is used up: ready the next
  // one and try the usual cases again (once: they now have room).
  if (slotsUsed >= slotsReady && slotsUsed < slotsHeld && sharedColumns == nullptr) {
    readySlots();
    return setEntry(i, j, x);
  }
  return append(i, j, x);
}

bool sparseMatrix::addToEntry(int i, int j, double x) {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
  if (i < 0 || i >= origSize || j < 0 || j >= destSize) {
    printf("Warning: setting value to (%d,%d) in matrix of size (%ld,%ld).", i, j,
           static_cast<long>(origSize), static_cast<long>(destSize));
    printf(" Ignored.\n");
    return false;
  }
  const int n = rowLength(i);
  for (int k = 0; k < n; k++) {
    if (colsOf(i)[k] == j) {
      valsOf(i)[k] += x;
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
  const int* c = colsOf(i);
  const double* v = valsOf(i);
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
  return colsOf(i)[k];
}

double sparseMatrix::getEntryByCol(int i, int k) {
  checkRow(i);
  if (k < 0 || k >= rowLength(i)) {
    fprintf(stderr, "Warning in sparseMatrix::getEntryBycol(): index %d out of bounds. 0 returned.\n", k);
    return 0.0;
  }
  return valsOf(i)[k];
}

double sparseMatrix::rowSum(int i) {
  checkRow(i);
  const int n = rowLength(i);
  double sum = 0.0;
  for (int k = 0; k < n; k++) sum += valsOf(i)[k];
  return sum;
}

sparseMatrix* sparseMatrix::copy() {
  std::unique_ptr<sparseMatrix> m(new sparseMatrix(static_cast<int>(origSize), static_cast<int>(destSize)));
  m->matrixType = matrixType;
  for (long long i = 0; i < origSize; i++)
    for (int k = 0; k < rowLength(i); k++)
      zelvane::storeEntry(*m, static_cast<int>(i), colsOf(i)[k], valsOf(i)[k]);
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
    for (int k = 0; k < rowLength(i); k++) out[colsOf(i)[k]] += m[i] * valsOf(i)[k];
}

int sparseMatrix::consolidate(int i, int* cols, double* vals) {
  const int n = rowLength(i);
  for (int k = 0; k < n; k++) vals[k] = 0.0;
  int m = 0;
  for (int k = 0; k < n; k++) {
    int pos = 0;
    while (pos < m && cols[pos] != colsOf(i)[k]) pos++;
    if (pos == m) cols[m++] = colsOf(i)[k];
    vals[pos] += valsOf(i)[k];
  }
  return m;
}

// Leaves every row in place when the rows already follow each other in
// row order without a gap (the usual case: rows filled one after the
// other, always so in the compact layout), and only resizes the arena to
// the entries plus the read-ahead pad. Otherwise copies the rows in row
// order into fresh blocks and releases the old ones. Either way the
// matrix ends in the compact layout with every row's offset written. If
// memory runs out the matrix stays as it is and unpacked (still correct,
// only slower to read).
void sparseMatrix::pack() {
  if (packed) return;
  if (pending.load(std::memory_order_relaxed) != nullptr && !mergePending()) return;
  if (spreadLayout() && !closeSpread()) return;
  if (implicitRows && !uniformRows() && !explicitOffsets()) return;
  long long total = 0;
  bool inOrder = true;
  if (rowCount == nullptr) {
    total = slotsUsed;
  } else {
    // Rows that lie in row order, gaps between them or not, move down in
    // place (each lands at or before its own start, after the rows before
    // it); otherwise they are copied into fresh blocks.
    bool ascending = true;
    long long end = 0;
    for (long long i = 0; i < origSize; i++) {
      if (rowCount[i] == 0) continue;
      if (rowStart[i] != total || rowCap[i] != rowCount[i]) inOrder = false;
      if (rowStart[i] < end) ascending = false;
      end = rowStart[i] + rowCap[i];
      total += rowCount[i];
    }
    inOrder = inOrder && total == slotsUsed;
    if (!inOrder && ascending) {
      long long at = 0;
      for (long long i = 0; i < origSize; i++) {
        const int n = rowCount[i];
        if (n > 0 && rowStart[i] != at) moveSlots(rowStart[i], at, n);
        rowStart[i] = at;
        rowCap[i] = n;
        at += n;
      }
      slotsUsed = total;
      tailRow = origSize - 1;
      inOrder = true;
    }
  }
  const long long held = total + kReadAhead;
  const size_t count = static_cast<size_t>(held);
  if (inOrder) {
    if (slotsHeld != held) {
      int* cols = static_cast<int*>(bigRealloc(slotCols, sizeof(int) * count));
      if (cols == nullptr) return;
      slotCols = cols;
      double* vals = static_cast<double*>(bigRealloc(slotVals, sizeof(double) * count));
      if (vals == nullptr) {
        // Both blocks still hold the smaller of the two sizes.
        if (slotsHeld > held) slotsHeld = held;
        if (slotsReady > slotsHeld) slotsReady = slotsHeld;
        return;
      }
      slotVals = vals;
      slotsHeld = held;
      if (slotsReady > slotsHeld) slotsReady = slotsHeld;
    }
    if (implicitRows) {
      // Every row has the width: the offsets stay unwritten.
    } else if (rowCount == nullptr) {
      for (long long r = tailRow + 1; r <= origSize; r++) setOffset(r, slotsUsed);
    } else {
      long long at = 0;
      for (long long i = 0; i < origSize; i++) {
        rowStart[i] = at;
        at += rowCount[i];
      }
      rowStart[origSize] = at;
    }
  } else {
    int* cols = static_cast<int*>(bigAlloc(sizeof(int) * count));
    double* vals = static_cast<double*>(bigAlloc(sizeof(double) * count));
    if (cols == nullptr || vals == nullptr) {
      bigFree(cols);
      bigFree(vals);
      return;
    }
    long long at = 0;
    for (long long i = 0; i < origSize; i++) {
      const int n = rowCount[i];
      if (n > 0) {
        memcpy(cols + at, slotCols + rowStart[i], sizeof(int) * n);
        memcpy(vals + at, slotVals + rowStart[i], sizeof(double) * n);
      }
      rowStart[i] = at;
      at += n;
    }
    rowStart[origSize] = at;
    adoptSlots(cols, vals, total, held);
  }
  free(rowCount);
  free(rowCap);
  rowCount = nullptr;
  rowCap = nullptr;
  tailRow = origSize - 1;
  // The pad: valid columns (0) that the read-ahead of the last rows reads.
  for (long long k = total; k < held; k++) {
    slotCols[k] = 0;
    slotVals[k] = 0.0;
  }
  packed = true;
  readAhead = scatteredReads();
  // Rows of one length: their offsets are i times it.
  if (!implicitRows) {
    if (origSize == 0) return;
    const long long width = offsetAt(1) - offsetAt(0);
    for (long long i = 1; i < origSize; i++) {
      if (offsetAt(i + 1) - offsetAt(i) != width) {
        narrow();
        return;
      }
    }
    rowWidth = static_cast<int>(width);
    implicitRows = true;
  }
  bigFree(rowStart);
  bigFree(narrowStart);
  rowStart = nullptr;
  narrowStart = nullptr;
}

// Scattered reads of a large v wait on memory. Once packed, the slot
// kReadAhead further on (a later entry of this row or of a row that
// follows, or the zeroed pad) always exists, so its v cell can be requested
// now; a sweep in row order meets it soon after. Prefetching changes no
// value, only when it arrives.
double sparseMatrix::evaluateAhead(const double* v, int i) const {
  const int n = rowLength(i);
  const int* c = colsOf(i);
  const double* x = valsOf(i);
  double sum = 0.0;
  for (int k = 0; k < n; k++) {
    prefetchRead(v + c[k + kReadAhead]);
    sum += v[c[k]] * x[k];
  }
  return sum;
}

// Whether evaluateValueState should prefetch (see kLargeVector). Judged on
// windows of 64 consecutive entries, one every 4096: reads are scattered
// when a window touches more than 16 distinct 64 KiB blocks of v (random
// successors touch nearly 64; a sweep whose successors stay near the row,
// or keep returning to a few states, touches two or three).
bool sparseMatrix::scatteredReads() const {
  if (destSize <= kLargeVector) return false;
  constexpr int window = 64;
  long long windows = 0;
  long long blocks = 0;
  int block[window];
  for (long long at = 0; at + window <= slotsUsed; at += 4096) {
    for (int k = 0; k < window; k++) block[k] = slotCols[at + k] >> 13;
    std::sort(block, block + window);
    blocks += std::unique(block, block + window) - block;
    windows++;
  }
  return blocks > 16 * windows;
}

long long sparseMatrix::storageBytes() const {
  long long rows = 0;
  if (!implicitRows)
    rows = (origSize + 1) * static_cast<long long>(narrowStart != nullptr ? sizeof(unsigned) : sizeof(long long));
  if (rowCount != nullptr) rows += origSize * static_cast<long long>((rowCap != nullptr ? 2 : 1) * sizeof(int));
  rows += pendingBytes();
  const long long cols = sharedColumns != nullptr ? rowWidth : slotsHeld;
  return rows + cols * static_cast<long long>(sizeof(int)) + slotsHeld * static_cast<long long>(sizeof(double));
}

// After a loose layout is packed, offsets below 2^32 (nearly every
// matrix) go back to 32 bits: the table is rewritten in place from its
// start (each 32-bit offset lands before the 64-bit ones still to be read)
// and shrunk.
void sparseMatrix::narrow() {
  if (rowStart == nullptr || rowCount != nullptr || slotsUsed > kNarrowLimit) return;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(rowStart);
  for (long long i = 0; i <= origSize; i++) {
    long long wide;
    memcpy(&wide, bytes + i * sizeof wide, sizeof wide);
    const unsigned small = static_cast<unsigned>(wide);
    memcpy(bytes + i * sizeof small, &small, sizeof small);
  }
  void* shrunk = bigRealloc(bytes, sizeof(unsigned) * static_cast<size_t>(origSize + 1));
  narrowStart = static_cast<unsigned*>(shrunk != nullptr ? shrunk : static_cast<void*>(bytes));
  rowStart = nullptr;
}

bool sparseMatrix::unshareColumns() {
  int* cols = static_cast<int*>(bigAlloc(sizeof(int) * static_cast<size_t>(slotsHeld)));
  if (cols == nullptr) return false;
  const long long rows = rowWidth > 0 ? slotsUsed / rowWidth : 0;
  for (long long i = 0; i < rows; i++) memcpy(cols + i * rowWidth, sharedColumns, sizeof(int) * rowWidth);
  for (long long k = rows * rowWidth; k < slotsHeld; k++) cols[k] = 0;
  free(sharedColumns);
  sharedColumns = nullptr;
  slotCols = cols;
  if (packed) readAhead = scatteredReads();
  return true;
}

// Grown in place from the end: each 64-bit offset lands past the 32-bit
// ones still to be read.
bool sparseMatrix::widenOffsets() {
  void* grown = bigRealloc(narrowStart, sizeof(long long) * static_cast<size_t>(origSize + 1));
  if (grown == nullptr) return false;
  unsigned char* bytes = static_cast<unsigned char*>(grown);
  for (long long i = origSize; i >= 0; i--) {
    unsigned small;
    memcpy(&small, bytes + i * sizeof small, sizeof small);
    const long long wide = small;
    memcpy(bytes + i * sizeof wide, &wide, sizeof wide);
  }
  narrowStart = nullptr;
  rowStart = static_cast<long long*>(grown);
  return true;
}

void sparseMatrix::shareFullRowColumns() {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
  if (!packed || sharedColumns != nullptr || !implicitRows || rowWidth != destSize ||
      rowWidth == 0 || slotsUsed != origSize * static_cast<long long>(rowWidth))
    return;
  for (long long k = 0; k < slotsUsed; k++)
    if (slotCols[k] != static_cast<int>(k % rowWidth)) return;
  int* shared = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(rowWidth)));
  if (shared == nullptr) return;
  memcpy(shared, slotCols, sizeof(int) * static_cast<size_t>(rowWidth));
  bigFree(slotCols);
  slotCols = nullptr;
  sharedColumns = shared;
  readAhead = false;  // the shared row has no read-ahead pad
}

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
      points.push_back(colsOf(i)[k]);
      probas.push_back(valsOf(i)[k]);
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
      if (colsOf(i)[k] == i) continue;
      points.push_back(colsOf(i)[k]);
      probas.push_back(-valsOf(i)[k] / d);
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
      const int j = colsOf(i)[k];
      if (j == i)
        zelvane::storeEntry(*p, i, i, valsOf(i)[k] / nu + 1);
      else
        zelvane::storeEntry(*p, i, j, valsOf(i)[k] / nu);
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
      if (colsOf(i)[k] != i) zelvane::storeEntry(*p, i, colsOf(i)[k], -valsOf(i)[k] / d);
  }
  return p.release();
}

// Rewrites each row within its own slots: the merged row is never longer
// than the stored one. In the compact layout the rows also move down over
// the slots freed before them, so that they stay back to back; in the
// loose one the next pack() closes the gaps.
void sparseMatrix::normalize() {
  inUse.refuseChange("sparseMatrix: the matrix is in use by a solve or an export");
  settlePending();
  if (!ownColumns() || !explicitOffsets()) throw std::bad_alloc();
  int longest = 0;
  for (long long i = 0; i < origSize; i++)
    if (rowLength(static_cast<int>(i)) > longest) longest = rowLength(static_cast<int>(i));
  std::vector<int> cols(static_cast<size_t>(longest));
  std::vector<double> vals(static_cast<size_t>(longest));
  std::vector<std::pair<int, double>> merged;
  merged.reserve(static_cast<size_t>(longest));
  const bool compact = rowCount == nullptr;
  const long long rows = compact ? tailRow + 1 : origSize;
  long long at = 0;  // compact layout: where the next row goes
  bool shorter = false;
  for (long long i = 0; i < rows; i++) {
    const int row = static_cast<int>(i);
    const int len = rowLength(row);
    const int m = len == 0 ? 0 : consolidate(row, cols.data(), vals.data());
    merged.clear();
    for (int k = 0; k < m; k++) merged.emplace_back(cols[k], vals[k]);
    std::sort(merged.begin(), merged.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    // Row i's slots were read by consolidate before anything is written.
    if (compact) setOffset(i, at);
    for (int k = 0; k < m; k++) {
      colsOf(row)[k] = merged[k].first;
      valsOf(row)[k] = merged[k].second;
    }
    if (m != len) shorter = true;
    if (compact)
      at += m;
    else
      rowCount[row] = m;
  }
  if (compact) {
    setOffset(rows, at);
    slotsUsed = at;
  }
  if (shorter) packed = readAhead = false;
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
      const double x = valsOf(row)[k];
      if (x > maxValue) maxValue = x;
      if (x < minValue) minValue = x;
      stored += x;
      if (colsOf(row)[k] != row) inDegree[colsOf(row)[k]]++;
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
      for (int k = 0; k < rowLength(i); k++) fprintf(f, "%10d %10d %12e\n", i, colsOf(i)[k], valsOf(i)[k]);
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
      for (int k = 0; k < rowLength(i); k++) fprintf(f, " %4d", colsOf(i)[k]);
    fprintf(f, "]';\n");
    fprintf(f, "theValues = [");
    for (int i = 0; i < n; i++)
      for (int k = 0; k < rowLength(i); k++) fprintf(f, " %12f", valsOf(i)[k]);
    fprintf(f, "]';\n");
  } else {
    fprintf(stderr, "Warning in sparseMatrix::write(): format %s not recognized. Ignored.", format.c_str());
  }
}
