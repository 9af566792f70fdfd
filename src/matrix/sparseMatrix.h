#ifndef ZELVANE_MATRIX_SPARSEMATRIX_H
#define ZELVANE_MATRIX_SPARSEMATRIX_H

#include <atomic>
#include <mutex>
#include <vector>

#include "matrix/transitionStructure.h"
#include "util/useCount.h"

// Row-wise sparse matrix. Each row keeps its entries in insertion order,
// duplicates and stored zeros included; a cell's value is the sum of its
// entries.
//
// Representation: compressed rows. The columns and values of all rows lie
// in two blocks that grow by doubling, row after row, with one 64-bit
// offset per row (row i holds the slots offsets[i] .. offsets[i + 1] - 1).
// Rows filled in row order (each after the one filled before it) are
// appended at the end. Two ways in for other orders:
//  - reserve(row sizes) opens room inside each row; an entry for a row
//    with room left goes there;
//  - any other entry for a row that is not the last one waits in a log
//    (row, column, value, in the order they came), merged into the rows in
//    place by pack(), from the last row down.
// The first read of a row while entries wait in the log packs the matrix,
// once, even when readers on several threads ask at the same time.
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
    settle();  // before readAhead, which packing sets
    if (readAhead) return evaluateAhead(v, i);
    const int n = rowLength(i);
    const int* c = rowColumns(i);
    const double* x = rowValues(i);
    double sum = 0.0;
    for (int k = 0; k < n; k++) sum += v[c[k]] * x[k];
    return sum;
  }
  // Merges the duplicate entries of every row and sorts each row by column,
  // in place. Values are summed, not rescaled: row sums are unchanged.
  // std::bad_alloc when memory is exhausted (nothing changes then).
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

  // Read-only access to the stored entries of a row (no checks; the first
  // read while entries wait in the log packs the matrix, std::bad_alloc
  // when memory for that is exhausted). The pointers are valid until the
  // next change of the matrix.
  int rowLength(int i) const {
    settle();
    if (rowCount != nullptr) return rowCount[i];
    return i > tailRow ? 0 : static_cast<int>(rowStart[i + 1] - rowStart[i]);
  }
  const int* rowColumns(int i) const { return slotCols + begin(i); }
  const double* rowValues(int i) const { return slotVals + begin(i); }
  // The whole packed matrix for the solvers' sweeps (after pack(), until
  // the next change): row i holds the entries offsets()[i] ..
  // offsets()[i + 1] - 1 of columns() and values(); offsets() is null
  // only for a matrix that never held an entry, whose rows then all have
  // uniformLength() = 0 entries (-1 otherwise). narrowOffsets() is always
  // null: the offsets are 64-bit.
  const long long* offsets() const { return rowStart; }
  const unsigned* narrowOffsets() const { return nullptr; }
  int uniformLength() const { return rowStart == nullptr ? 0 : -1; }
  const int* columns() const { return slotCols; }
  const double* values() const { return slotVals; }
  // Whether a sweep over the packed rows should request the values it will
  // read ahead of time (see kLargeVector); values never depend on it.
  bool readsAhead() const { return readAhead; }
  // How many slots past an entry the read-ahead looks (a packed matrix
  // holds at least that many zeroed slots after its last entry).
  static constexpr int kReadAhead = 64;
  // Whether a sweep over these `count` stored columns of a matrix `width`
  // columns wide reads a vector too large for a core's cache at scattered
  // places, so that requesting its cells ahead pays off (see
  // kLargeVector). Reads a sample of the columns.
  static bool scatteredColumns(const int* cols, long long count, long long width);
  // Lays the rows out back to back in row order, logged entries merged in
  // and spare room closed, with a short zeroed pad after the last entry
  // (read by the read-ahead), and gives back the blocks' unused room.
  // Idempotent and cheap when nothing changed since the last call. If
  // memory runs out the matrix stays as it was, unpacked.
  void pack();
  // Whether the rows are packed (pack() since the last change).
  bool isPacked() const { return packed.load(std::memory_order_acquire); }
  // Makes room for `more` entries at the end, in one allocation: a fill in
  // row order that knows its count then appends without growing the
  // blocks again. False when memory is exhausted.
  bool reserve(long long more);
  // Makes room for rowSizes[i] more entries in row i (rows past the
  // vector's end get none), so that a fill in any order whose row sizes
  // are known puts each entry in its place: the matrix is packed, then
  // each row gets its room. An entry beyond a row's room goes to the log.
  // False, with nothing changed, for a vector longer than the matrix, a
  // negative size, a row that would outgrow the longest row, or exhausted
  // memory.
  bool reserve(const std::vector<int>& rowSizes);
  // Appends the n entries (cols[k], vals[k]) to row i in one step, as n
  // setEntry calls in that order would; indices are not checked (bulk
  // fills check them first). False when memory is exhausted or the row
  // would grow too long.
  bool appendRow(int i, const int* cols, const double* vals, int n);
  // Bytes held by the entries, the row tables and the log.
  long long storageBytes() const;

 private:
  void init(int rows, int cols);
  void checkRow(int i) const;
  // Read-ahead pays off only when v does not stay in a core's own cache
  // (more than 512 KiB of values, the L2 of a core of the EPYC machines the
  // benchmarks run on: a vector of 10^5 states already waits on the shared
  // L3 at every scattered read, and reading ahead halves a sweep there) and
  // the reads are scattered over it; otherwise the hardware already has
  // the cells in time and it only costs time.
  static constexpr long long kLargeVector = 1LL << 16;
  bool scatteredReads() const;
  // evaluateValueState with read-ahead, kept out of line so that the
  // common loop stays small where solvers inline it.
  double evaluateAhead(const double* v, int i) const;
  static constexpr int kLongestRow = 0x7fffffff;
  // Throws zelvane::objectInUse while a solve or an export holds the
  // matrix: every changing operation asks first.
  void refuseChange() const;

  // Where row i starts: rows past the last one opened are empty, at the
  // end of the entries.
  long long begin(int i) const {
    settle();
    return rowCount == nullptr && i > tailRow ? slotsUsed : rowStart[i];
  }
  // Packs the matrix when entries wait in the log (see rowLength).
  void settle() const {
    if (logged.load(std::memory_order_acquire)) settleLog();
  }
  void settleLog() const;
  // pack() with the lock held; false when memory is exhausted.
  bool packLocked();
  // Marks the matrix changed (no longer packed).
  void touch() {
    packed.store(false, std::memory_order_relaxed);
    readAhead = false;
  }
  // Appends (i, j, x), indices in range: at the end of the entries, in the
  // room of row i, or to the log. False when memory is exhausted or the
  // row would grow too long.
  bool append(int i, int j, double x);
  // Makes room for `more` slots past slotsUsed, doubling the blocks.
  bool reserveSlots(long long more);
  // Resizes the blocks to `held` slots (at least slotsUsed).
  bool resizeSlots(long long held);
  // The offset table, made on the first entry (row 0 starts at 0).
  bool offsetTable();
  // Opens row i (> tailRow) at the end of the entries: the rows in between
  // stay empty.
  void openRow(int i);
  // Writes the offsets of the rows past tailRow, so that every row has
  // one.
  void closeRows();
  // Entries appended out of turn.
  struct logEntry {
    int row;
    int col;
    double val;
  };
  bool logEntryOf(int i, int j, double x);
  // Closes the room reserve(row sizes) left in the rows: they move down,
  // back to back.
  void closeRoom();
  // Merges the log into the rows (closed, back to back); false when memory
  // is exhausted (nothing changes then).
  bool mergeLog();
  void dropLog();

  // Rows 0 .. tailRow hold the slots rowStart[i] .. rowStart[i + 1] - 1
  // (rowStart[tailRow + 1] is slotsUsed); the rows after tailRow are empty
  // and their offsets not written yet. After reserve(row sizes), rowCount
  // is set: row i holds rowCount[i] entries from rowStart[i], and has
  // room up to rowStart[i + 1]; tailRow is then the last row.
  long long* rowStart;  // origSize + 1 offsets, or null before any entry
  int* rowCount;
  int* slotCols;
  double* slotVals;
  long long slotsUsed;  // slots handed to rows
  long long slotsHeld;  // slots allocated
  long long tailRow;
  // The log: logUsed entries in order, logHeld allocated, and per row the
  // entries it holds (null while the log is empty).
  logEntry* logEntries;
  long long logUsed;
  long long logHeld;
  int* logPerRow;
  // Set while the log holds entries (see settle()), and by pack() until
  // the next change; the lock makes concurrent readers and pack() calls
  // pack once.
  std::atomic<bool> logged;
  std::atomic<bool> packed;
  bool readAhead;  // packed, and its reads of v are worth prefetching
  mutable std::mutex packing;
};

#endif
