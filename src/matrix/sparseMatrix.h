#ifndef ZELVANE_MATRIX_SPARSEMATRIX_H
#define ZELVANE_MATRIX_SPARSEMATRIX_H

#include <atomic>

#include "matrix/transitionStructure.h"
#include "util/useCount.h"

// Row-wise sparse matrix. Each row keeps its entries in insertion order,
// duplicates and stored zeros included; a cell's value is the sum of its
// entries.
//
// Representation: the entries of all rows live in one arena of slots, a
// column block and a value block that grow by doubling. Rows filled in row
// order (each row after the one filled before it, the usual way of
// building a model) are laid out back to back: compressed sparse rows, one
// offset per row (32 bits while the matrix holds fewer than 2^32 entries)
// and nothing else, with no copy and no per-row allocation, which is what
// the solvers read. Entries appended to a row out of turn wait in a log,
// grouped by blocks of rows (sparseMatrixLog.cpp): pack() lays each
// block's rows out from there in one go, and the first reader before that
// settles them into a loose layout where each row holds a run of
// consecutive slots (start, reserved length, count; a row outgrowing its
// slots moves to the end of the arena with room to spare), whose rows take
// further entries in place while they have room. Short rows filled pass by
// pass (entry k of every row, then entry k + 1) take a third layout before
// any log: the rows spread out at a common stride (row i from i * stride,
// with a count per row), which grows by half while the rows are still
// mostly full (sparseMatrixSpread.cpp). pack() goes back to the compact
// layout. None of this is visible to callers.
class sparseMatrix : public transitionStructure {
 public:
  // A square n x n matrix.
  explicit sparseMatrix(int n);
  // An empty rows x cols matrix of unknown kind. Negative sizes throw
  // std::bad_array_new_length; exhausted memory throws std::bad_alloc.
  sparseMatrix(int rows, int cols);
  ~sparseMatrix() override;
  // The matrix owns its rows; use copy() for a deep copy.
  sparseMatrix(const sparseMatrix&) = delete;
  sparseMatrix& operator=(const sparseMatrix&) = delete;
  // Solves and exports reading the matrix (util/useCount.h): its changing
  // operations throw zelvane::objectInUse meanwhile.
  mutable zelvane::useCount inUse;

  bool setEntry(int i, int j, double x) override;
  // getEntry, getCol, getEntryByCol and rowSum throw std::out_of_range for
  // a row i outside [0, origSize).
  double getEntry(int i, int j) override;
  // 0 with a warning on stderr when i is out of range.
  int getNbElts(int i) override;
  // -1 with a warning on stderr when k is out of range.
  int getCol(int i, int k) override;
  // 0.0 with a warning on stderr when k is out of range.
  double getEntryByCol(int i, int k) override;
  // Row i as a distribution over destination states (caller owns it),
  // read according to matrixType:
  //  - discrete-time: one point per stored entry, in storage order, at the
  //    column with the stored value as probability (an empty row gives no
  //    points);
  //  - continuous-time: the jump distribution, one point per off-diagonal
  //    entry with probability -rate/diagonal; a Dirac at i for an empty row
  //    or (with a warning on stderr) a row whose diagonal is 0;
  //  - otherwise: a warning on stderr and a Dirac at 0.
  // A row outside [0, origSize) gives null with a warning on stderr.
  discreteDistribution* getTransDistrib(int i) override;
  double rowSum(int i) override;
  // A new matrix built with the copy's (virtual) setEntry.
  sparseMatrix* copy() override;
  // Discrete-time chain of a continuous-time generator by uniformization at
  // the largest exit rate (caller owns it). A matrix of unknown or
  // discrete-time kind gives a copy, a non-square or infinite one null,
  // each with an error on stderr.
  sparseMatrix* uniformize() override;
  // Jump chain of a continuous-time generator (caller owns it); absorbing
  // states become self-loops with a warning on stderr. Kind and shape
  // errors as for uniformize().
  sparseMatrix* embed() override;
  void evaluateMeasure(double* m, double* out) override;
  using transitionStructure::evaluateMeasure;
  void evaluateValue(double* v, double* out) override;

  // Adds x to the first stored entry of column j in row i, or appends it.
  bool addToEntry(int i, int j, double x);
  // Row i times v: sum of v[col] * val over the stored entries, in order.
  double evaluateValueState(double* v, int i) {
    if (readAhead) return evaluateAhead(v, i);
    const long long b = begin(i);
    const int n = rowLength(i);
    const int* c = sharedColumns != nullptr ? sharedColumns : slotCols + b;
    const double* x = slotVals + b;
    double sum = 0.0;
    for (int k = 0; k < n; k++) sum += v[c[k]] * x[k];
    return sum;
  }
  // Merges the duplicate entries of every row and sorts each row by column,
  // in place. Values are summed, not rescaled: row sums are unchanged.
  void normalize();
  // Prints structural statistics (kind, sizes, entry counts, degrees,
  // extreme values and row sums) to f; nothing when f is null.
  void diagnose(FILE* f);

  // Writes the matrix to f in one of the formats of
  // transitionStructure::write; the coordinate forms ("MARCA",
  // "MatrixMarket-sparse", "Ers", "Maple", "Matlab") walk only the stored
  // entries. Nothing when f is null; an unknown keyword writes a warning on
  // stderr and nothing on f.
  void write(FILE* f, const std::string& format);

  // Distinct columns of row i in order of first appearance, with summed
  // values; returns their count. Both arrays hold getNbElts(i) entries.
  int consolidate(int i, int* cols, double* vals);
  using transitionStructure::consolidate;

  // Read-only access to the stored entries of a row (no checks). The
  // pointers are valid until the next append to the matrix.
  int rowLength(int i) const {
    settlePending();
    if (rowCount != nullptr) return rowCount[i];
    if (implicitRows) return i < tailRow ? rowWidth : i == tailRow ? static_cast<int>(slotsUsed - tailRow * rowWidth) : 0;
    if (i > tailRow) return 0;
    return static_cast<int>(offsetAt(static_cast<long long>(i) + 1) - offsetAt(i));
  }
  const int* rowColumns(int i) const { return colsOf(i); }
  const double* rowValues(int i) const { return slotVals + begin(i); }
  // The whole packed matrix for the solvers' sweeps (after pack(), until
  // the next change): row i holds the entries offsets()[i] ..
  // offsets()[i + 1] - 1 of columns() and values(), for every row, with the
  // offsets in 32 bits (narrowOffsets()) when they fit, else in 64 bits
  // (offsets()); or, when both are null, the uniformLength() entries from
  // i * uniformLength() (every row holds that many).
  const long long* offsets() const { return implicitRows ? nullptr : rowStart; }
  const unsigned* narrowOffsets() const { return implicitRows ? nullptr : narrowStart; }
  int uniformLength() const { return implicitRows ? rowWidth : -1; }
  const int* columns() const { return slotCols; }
  const double* values() const { return slotVals; }
  // Whether a sweep over the packed rows should request the values it will
  // read ahead of time (see kLargeVector); values never depend on it.
  bool readsAhead() const { return readAhead; }
  // How many slots past an entry the read-ahead looks (the packed arena
  // holds at least that many after its last entry).
  static constexpr int kReadAhead = 64;
  // Lays the rows out back to back in row order with no spare slot (and a
  // short zeroed pad after the last one, read by the read-ahead), moving
  // entries only when some row was appended to out of turn. Idempotent and cheap when nothing changed since
  // the last call.
  void pack();
  // Whether the rows are packed (pack() since the last change).
  bool isPacked() const { return packed; }
  // Makes room for `more` entries beyond the slots in use, in one
  // allocation: a bulk fill that knows its count then appends row after
  // row without growing the arena again. False when memory is exhausted.
  bool reserve(long long more);
  // Appends the n entries (cols[k], vals[k]) to row i in one step, as n
  // setEntry calls in that order would; indices are not checked (bulk
  // fills check them first). False when memory is exhausted or the row
  // would grow too long.
  bool appendRow(int i, const int* cols, const double* vals, int n);
  // Bytes held by the entries and row tables (for the benchmarks).
  long long storageBytes() const;
  // Frees the column block of a packed matrix whose rows all hold the
  // columns 0 .. cols-1 once each, in order (a dense table such as a
  // reward matrix of states by actions): every row then reads its columns
  // from one shared row, and columns() is null. Nothing happens otherwise.
  // The next change, or ownColumns(), brings the block back.
  void shareFullRowColumns();
  // Gives the rows their column block back (columns() is not null after
  // it); false when memory is exhausted.
  bool ownColumns() { return sharedColumns == nullptr || unshareColumns(); }

 private:
  void checkRow(int i) const;
  // Read-ahead pays off only when v does not stay in a core's cache (more
  // than 4 MiB of values) and the reads are scattered over it; otherwise
  // the hardware already has the cells in time and it only costs time.
  static constexpr long long kLargeVector = 1LL << 19;
  bool scatteredReads() const;
  // evaluateValueState with read-ahead, kept out of line so that the
  // common loop stays small where solvers inline it.
  double evaluateAhead(const double* v, int i) const;
  // Appends to the spread layout come pass by pass, row after row: each
  // asks for the slot of the row this many further on, which the same pass
  // writes shortly after (measured: 4-5 % faster on four matrices of 10^6
  // rows filled pass by pass in turn with each other, too many streams of
  // writes for the hardware's own prefetching).
  static constexpr int kSpreadAhead = 16;
  static void prefetchWrite(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
  }
  static void prefetchRead(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
  }
  bool append(int i, int j, double x);
  // The spread layout (sparseMatrixSpread.cpp): rowCount holds each row's
  // length, rowWidth the stride, implicitRows is set, rowCap and the
  // offsets are null, and slotsUsed is origSize times the stride.
  bool spreadLayout() const { return rowCount != nullptr && implicitRows; }
  // Appends to row i of the spread layout, spreading the rows further
  // when it is full and that is still worth it, else closing them up into
  // the compact layout, whose log takes the entry.
  bool appendSpread(int i, int j, double x);
  // Appends to row i of the spread layout, which has a free slot.
  void putSpread(int i, int j, double x) {
    const int n = rowCount[i];
    const long long at = static_cast<long long>(i) * rowWidth + n;
    if (i + kSpreadAhead < origSize) {
      const long long ahead = at + static_cast<long long>(kSpreadAhead) * rowWidth;
      prefetchWrite(slotCols + ahead);
      prefetchWrite(slotVals + ahead);
    }
    slotCols[at] = j;
    slotVals[at] = x;
    rowCount[i] = n + 1;
    spreadEntries++;
  }
  // The first append out of turn to the compact layout spreads the rows
  // when they are about as long as each other; false when it does not
  // (nothing changes then).
  bool spreadOutOfTurn();
  // Moves the rows (compact or spread) to the stride, from the last row
  // to the first. False when memory is exhausted (nothing changes then).
  bool spreadRows(int stride);
  // The spread layout as the compact one: the rows move down in place,
  // with their offsets written unless they all fill the stride. False when
  // memory is exhausted (nothing changes then).
  bool closeSpread();
  // A stride half as long again (at least one more).
  static int widerStride(int stride) { return stride + (stride + 1) / 2; }
  // Rows spread no wider. Past it the log costs less: each respread
  // moves every entry again, and entries appended pass by pass land a
  // cache line apart where the log writes them in sequence (measured on
  // models with rows of 20: a wider limit gained on 10^5 rows per matrix
  // and lost on 10^6).
  static constexpr int kWidestSpread = 5;
  // Allocates the offset table when there is none (32 bits while the
  // arena holds at most kNarrowLimit slots). False when memory is
  // exhausted.
  bool offsetTable();
  // With `useKept` false, a grown arena is left to fresh pages (see
  // zelvane::bigRealloc).
  bool reserveSlots(long long more, bool useKept = true);
  void backSlots(long long from, long long to);
  // Slots readied ahead of the usual case of setEntry, a stretch at a time.
  static constexpr long long kReadyAhead = 1 << 14;
  void readySlots();
  // Readies the pages of slots [from, to) of the arrays cols and vals for
  // a walk that writes them a stretch at a time, upward or (`down`)
  // downward. The slots between the stretch and `posted` (the walk's
  // frontier) were handed to the page thread (zelvane::prepareAhead); the
  // rest of the stretch is asked for now. While fewer than stretches / 2
  // stretches lie ahead of the walk's frontier, the next `stretches` (up
  // to `bound`, where the walk ends) are handed over in one request per
  // array, and `posted` moves. Not for slots before kBackgroundFrom: a
  // small matrix is built before a thread would help.
  static constexpr long long kBackgroundFrom = kReadyAhead << 4;
  // A walk over slots that will all be written (a merge) hands over this
  // many stretches at a time; a fill, whose end is not known, one: pages
  // readied past its last entry would only swell the peak memory of a
  // build.
  static constexpr long long kPostedStretches = 8;
  static void readyStretch(int* cols, double* vals, long long from, long long to, long long& posted,
                           long long bound, bool down, long long stretches);
  // Replaces the arena by the blocks cols and vals (from bigAlloc, `held` slots
  // of which the first `used` are in use), releasing the old one.
  void adoptSlots(int* cols, double* vals, long long used, long long held);
  // Copies n slots from `from` to `to` (the two runs may overlap either way).
  void moveSlots(long long from, long long to, int n);
  // Opens row i (> tailRow) at the end of the compact layout: the rows in
  // between stay empty.
  void openRow(int i);
  // Switches the compact layout to the loose one. False when memory is
  // exhausted (nothing changes then).
  bool loosen();
  void init(int rows, int cols);
  static constexpr int kLongestRow = 0x7fffffff;
  // Entries appended out of turn (sparseMatrixLog.cpp).
  struct pendingEntries;
  // Every read of a row goes through here first: rows hold all their
  // entries only once the log is settled.
  void settlePending() const {
    if (pending.load(std::memory_order_acquire) != nullptr) settle();
  }
  // Settles the log into the rows (in the loose layout), once even when
  // readers on several threads ask; std::bad_alloc when memory is
  // exhausted (nothing changes then).
  void settle() const;
  void settleInRows();
  // Logs entry (i, j, x). False when memory is exhausted or the row would
  // grow too long. The log's first entry, and the entries of a matrix
  // whose rows could reach the longest length, go through startLog.
  inline bool logEntry(int i, int j, double x);
  bool startLog(int i, int j, double x);
  // Lays the rows out back to back in row order, logged entries included
  // (in place from the compact layout, in fresh blocks from the loose one),
  // leaving the compact layout with every offset written for pack() to
  // finish. False when memory is exhausted (nothing changes then).
  bool mergePending();
  // mergePending from the compact layout; `total` entries in all.
  bool mergeInPlace(pendingEntries& log, long long total);
  // Matrices of this many entries and more merge on two threads, in
  // rounds of at least kParallelRound entries (smaller rounds on the
  // caller alone).
  static constexpr long long kParallelMerge = 1 << 20;
  static constexpr long long kParallelRound = 1 << 16;
  // Moves the rows of blocks hi - 1 down to lo and places their logged
  // entries (see mergeInPlace).
  void mergeBlocks(const pendingEntries& log, long long lo, long long hi, long long shift, long long oldEnd);
  void dropPending();
  long long pendingBytes() const;
  long long begin(long long i) const {
    settlePending();
    return implicitRows ? i * rowWidth : narrowStart != nullptr ? narrowStart[i] : rowStart[i];
  }
  int* colsOf(long long i) { return sharedColumns != nullptr ? sharedColumns : slotCols + begin(i); }
  double* valsOf(long long i) { return slotVals + begin(i); }
  const int* colsOf(long long i) const { return sharedColumns != nullptr ? sharedColumns : slotCols + begin(i); }
  const double* valsOf(long long i) const { return slotVals + begin(i); }
  // Writes the offsets of rows kept without them (see implicitRows). False
  // when memory is exhausted.
  bool explicitOffsets();
  // Whether the rows kept without offsets all have rowWidth entries.
  bool uniformRows() const;
  // Gives shared columns their block back (see shareFullRowColumns).
  bool unshareColumns();
  // Offsets in 32 bits while the arena holds at most kNarrowLimit slots.
  static constexpr long long kNarrowLimit = 0xffffffffLL;
  long long offsetAt(long long r) const { return narrowStart != nullptr ? narrowStart[r] : rowStart[r]; }
  void setOffset(long long r, long long at) {
    if (narrowStart != nullptr)
      narrowStart[r] = static_cast<unsigned>(at);
    else
      rowStart[r] = at;
  }
  // setEntry past its usual case (and for indices out of range).
  bool setEntryAnyway(int i, int j, double x);
  // Whether the offsets can describe `more` slots past slotsUsed: 32-bit
  // offsets turn into 64-bit ones when they could not. False when memory
  // is exhausted.
  bool offsetsHold(long long more) {
    return narrowStart == nullptr || slotsUsed + more <= kNarrowLimit || widenOffsets();
  }
  bool widenOffsets();
  // The offsets of a packed matrix in 32 bits, in place, when they fit.
  void narrow();

  // Compact layout (rowCount null): rows 0..tailRow hold the slots
  // rowStart[i] .. rowStart[i + 1] - 1, rowStart[tailRow + 1] is slotsUsed
  // and the rows after tailRow are empty (pack() writes their offsets too).
  // While rows come in row order with one length, their offsets are not
  // written (implicitRows): the rows before tailRow hold rowWidth slots
  // each from i * rowWidth, the tail row the slots from there to slotsUsed
  // (row 0 sets the width). The first append that breaks the pattern
  // writes the offsets; pack() frees the unwritten table of a matrix whose
  // rows all have the width (rowStart null then).
  // Loose layout: row i holds rowCount[i] entries from rowStart[i], with
  // rowCap[i] slots reserved; tailRow is the row whose slots end at
  // slotsUsed, or -1. Spread layout: see spreadLayout().
  // The compact layout keeps its offsets in 32 bits (narrowStart, with
  // rowStart null) while they fit, the loose one always in 64. A packed
  // dense table may share its columns (sharedColumns, one row of rowWidth
  // columns, with slotCols null).
  long long* rowStart;  // origSize + 1 offsets, or null (see above)
  unsigned* narrowStart;
  int* sharedColumns;
  int rowWidth;
  bool implicitRows;
  int* rowCap;          // loose layout only
  int* rowCount;        // loose and spread layouts only
  int* slotCols;        // the arena: columns, then values, slot by slot
  double* slotVals;
  long long slotsUsed;  // slots handed to rows (entries, spare, left behind)
  long long slotsHeld;  // slots allocated
  long long slotsReady; // slots whose pages were asked for ahead (readySlots)
  long long slotsPosted; // and those handed to the page thread (readyStretch)
  long long tailRow;
  bool packed;          // set by pack() (pad included), cleared by any change
  bool readAhead;       // packed, and its reads of v are worth prefetching
  // Entries waiting to be settled into their rows, or null. Atomic so
  // that concurrent readers settle it once. Every append goes to it while
  // it is there: on top of the loose layout, or of the compact one with
  // its offsets written, whose tailRow then waits in pendingTail (tailRow
  // is -1, so that no append lands at the end of the arena).
  std::atomic<pendingEntries*> pending;
  pendingEntries* spareLog;  // an emptied log kept for the next one
  long long pendingTail;
  long long spreadEntries;  // entries held by the spread layout
};

#endif
