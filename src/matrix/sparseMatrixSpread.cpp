// The spread layout: rows filled pass by pass.
//
// A model filled one entry of every row at a time (entry k of every row
// of a matrix, then entry k + 1) appends out of turn at every entry after
// the first pass. Short rows about as long as each other then spread out
// at a common stride, row i from i * stride, each with a count, so that
// such an append writes its slot and nothing else. When a full row gets
// one more entry and the rows are still mostly full, the stride grows by
// half and the rows move again, the last one first, to their new places
// in the grown arena. Rows growing past the widest stride, or a row far
// longer than the others (the arena would hold mostly empty slots), end
// this: the rows close up into the compact layout and go on through its
// log. pack() closes the gaps in place, or keeps the rows where they are
// when every one of them fills the stride.
//
// Against the log, each entry is written once, into the arena that will
// hold it, and the arena never holds more than twice the entries (plus a
// slot per row). Long rows gain nothing: every respread moves all the
// entries again, and an append pass by pass lands a cache line or more
// from the previous one, where the log writes sequentially.
#include <cstdlib>
#include <new>

#include "matrix/sparseMatrix.h"
#include "util/bigBlock.h"

namespace {

// Whether `rows` rows at `stride` slots each would hold at most twice
// the `entries` they are to hold, plus a slot per row (so that rows of
// one entry, some rows empty, still spread).
bool worthSpreading(long long rows, int stride, long long entries) {
  return rows * static_cast<long long>(stride) <= 2 * entries + rows;
}

}  // namespace

bool sparseMatrix::spreadOutOfTurn() {
  long long longest = 0;
  if (implicitRows) {
    longest = rowWidth;
  } else {
    for (long long r = 0; r <= tailRow && longest <= kWidestSpread; r++) {
      const long long n = offsetAt(r + 1) - offsetAt(r);
      if (n > longest) longest = n;
    }
  }
  if (longest <= 0 || longest > kWidestSpread) return false;
  const int stride = widerStride(static_cast<int>(longest));
  if (stride > kWidestSpread) return false;
  if (!worthSpreading(origSize, stride, slotsUsed + 1)) return false;
  return spreadRows(stride);
}

bool sparseMatrix::spreadRows(int stride) {
  const long long rows = origSize;
  const long long held = rows * stride;
  const bool fresh = rowCount == nullptr;
  int* count = rowCount;
  if (fresh) {
    count = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(rows)));
    if (count == nullptr) return false;
  }
  if (held > slotsHeld) {
    // On failure a column block that did grow is only larger than needed.
    int* cols = static_cast<int*>(zelvane::bigRealloc(slotCols, sizeof(int) * static_cast<size_t>(held)));
    double* vals = cols == nullptr ? nullptr
                                   : static_cast<double*>(zelvane::bigRealloc(slotVals, sizeof(double) * static_cast<size_t>(held)));
    if (cols != nullptr) slotCols = cols;
    if (vals == nullptr) {
      if (fresh) free(count);
      return false;
    }
    slotVals = vals;
    // The rows move from the last one down: the upper half of the grown
    // part is written first, the lower half readied meanwhile.
    const long long half = slotsHeld + (held - slotsHeld) / 2;
    if (half >= kBackgroundFrom) {
      zelvane::prepareAhead(slotCols + slotsHeld, sizeof(int) * static_cast<size_t>(half - slotsHeld));
      zelvane::prepareAhead(slotVals + slotsHeld, sizeof(double) * static_cast<size_t>(half - slotsHeld));
    }
    zelvane::prepareForWriting(slotCols + half, sizeof(int) * static_cast<size_t>(held - half));
    zelvane::prepareForWriting(slotVals + half, sizeof(double) * static_cast<size_t>(held - half));
    slotsHeld = held;
  }
  // Each row lands at or after its old start (no row before it was longer
  // than the old stride, or than the longest compact row), and past the
  // rows not yet moved.
  long long entries = 0;
  for (long long r = rows - 1; r >= 0; r--) {
    const int n = fresh ? rowLength(static_cast<int>(r)) : count[r];
    if (n > 0) moveSlots(fresh ? begin(r) : r * rowWidth, r * stride, n);
    count[r] = n;
    entries += n;
  }
  if (fresh) {
    zelvane::bigFree(rowStart);
    zelvane::bigFree(narrowStart);
    rowStart = nullptr;
    narrowStart = nullptr;
    rowCount = count;
    implicitRows = true;
  }
  rowWidth = stride;
  spreadEntries = entries;
  slotsUsed = held;
  slotsReady = slotsHeld;
  tailRow = rows - 1;
  return true;
}

bool sparseMatrix::appendSpread(int i, int j, double x) {
  if (rowCount[i] == rowWidth) {
    const long long wider = widerStride(rowWidth);
    if (wider > kWidestSpread || !worthSpreading(origSize, static_cast<int>(wider), spreadEntries + 1) ||
        !spreadRows(static_cast<int>(wider))) {
      // Goes on in the compact layout, whose log takes the entry.
      if (!closeSpread()) return false;
      return append(i, j, x);
    }
  }
  putSpread(i, j, x);
  return true;
}

bool sparseMatrix::closeSpread() {
  // slotsUsed is every row's stride: equal to the entries when all are full.
  if (spreadEntries != slotsUsed) {
    // slotsUsed bounds the entries: the table is wide enough for them.
    if (!offsetTable()) return false;
    long long at = 0;
    for (long long r = 0; r < origSize; r++) {
      const int n = rowCount[r];
      if (n > 0 && r * rowWidth != at) moveSlots(r * rowWidth, at, n);
      setOffset(r, at);
      at += n;
    }
    setOffset(origSize, at);
    slotsUsed = at;
    implicitRows = false;
  }
  free(rowCount);
  rowCount = nullptr;
  spreadEntries = 0;
  return true;
}
