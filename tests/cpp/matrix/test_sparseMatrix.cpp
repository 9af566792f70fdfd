#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture.h"
#include "resident.h"
#include "matrix/sparseMatrix.h"
#include "matrix/storedRows.h"

namespace {

// Bitwise equality, so that NaN entries and signed zeros compare too.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectRowsEqual(sparseMatrix& m, const std::vector<rowEntries>& expected) {
  ASSERT_EQ(m.origSize, static_cast<long long>(expected.size()));
  for (int i = 0; i < static_cast<int>(expected.size()); i++) {
    ASSERT_EQ(m.getNbElts(i), static_cast<int>(expected[i].size())) << "row " << i;
    // The raw view the solvers read agrees with the checked accessors.
    ASSERT_EQ(m.rowLength(i), m.getNbElts(i));
    for (int k = 0; k < m.getNbElts(i); k++) {
      EXPECT_EQ(m.getCol(i, k), expected[i][k].first) << "row " << i << " pos " << k;
      EXPECT_TRUE(sameBits(m.getEntryByCol(i, k), expected[i][k].second)) << "row " << i << " pos " << k;
      EXPECT_EQ(m.rowColumns(i)[k], expected[i][k].first);
      EXPECT_TRUE(sameBits(m.rowValues(i)[k], expected[i][k].second));
    }
  }
}

// m, packed, holds exactly what a fill of ref's rows in turn holds once
// packed: the same offsets, columns and values, byte for byte.
void expectPackedAsInTurn(sparseMatrix& m, const std::vector<rowEntries>& ref) {
  m.pack();
  ASSERT_TRUE(m.isPacked());
  const int rows = static_cast<int>(ref.size());
  sparseMatrix inTurn(rows, static_cast<int>(m.destSize));
  long long total = 0;
  for (int i = 0; i < rows; i++) {
    for (const entry& e : ref[i]) ASSERT_TRUE(inTurn.setEntry(i, e.first, e.second));
    total += static_cast<long long>(ref[i].size());
  }
  inTurn.pack();
  EXPECT_EQ(m.uniformLength(), inTurn.uniformLength());
  ASSERT_EQ(m.offsets() == nullptr, inTurn.offsets() == nullptr);
  if (m.offsets() != nullptr)
    EXPECT_EQ(std::memcmp(m.offsets(), inTurn.offsets(), sizeof(long long) * (rows + 1)), 0);
  EXPECT_EQ(std::memcmp(m.columns(), inTurn.columns(), sizeof(int) * total), 0);
  EXPECT_EQ(std::memcmp(m.values(), inTurn.values(), sizeof(double) * total), 0);
}

// A stream holding `text`, positioned at its start.
FILE* streamOf(const char* text) {
  FILE* f = tmpfile();
  fputs(text, f);
  rewind(f);
  return f;
}

// The smallest matrix type: only what the interface makes pure.
class bareStructure : public transitionStructure {
 public:
  bool setEntry(int, int, double) override { return true; }
  double getEntry(int, int) override { return 0.0; }
  int getNbElts(int) override { return 0; }
  int getCol(int, int) override { return -1; }
  double getEntryByCol(int, int) override { return 0.0; }
  discreteDistribution* getTransDistrib(int) override { return nullptr; }
  double rowSum(int) override { return 0.0; }
  transitionStructure* copy() override { return nullptr; }
  transitionStructure* uniformize() override { return nullptr; }
  transitionStructure* embed() override { return nullptr; }
  void evaluateValue(double*, double*) override {}
};

}  // namespace

TEST(SparseMatrix, ConstructorsGiveEmptyRowsOfUnknownKind) {
  sparseMatrix square(3);
  EXPECT_EQ(square.origSize, 3);
  EXPECT_EQ(square.destSize, 3);
  EXPECT_EQ(square.matrixType, 2);
  sparseMatrix wide(2, 5);
  EXPECT_EQ(wide.origSize, 2);
  EXPECT_EQ(wide.destSize, 5);
  EXPECT_EQ(wide.matrixType, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(wide.getNbElts(i), 0);
    EXPECT_EQ(wide.rowSum(i), 0.0);
    for (int j = 0; j < 5; j++) EXPECT_EQ(wide.getEntry(i, j), 0.0);
  }
  sparseMatrix none(0);
  EXPECT_EQ(none.origSize, 0);
  // A negative size is an impossible length.
  EXPECT_THROW(sparseMatrix(-1, 2), std::bad_array_new_length);
  EXPECT_THROW(sparseMatrix(2, -1), std::bad_array_new_length);
}

TEST(SparseMatrix, SetEntryAppendsAndKeepsDuplicates) {
  sparseMatrix m(3);
  std::string out = captureStdout([&] {
    EXPECT_TRUE(m.setEntry(0, 1, 0.3));
    EXPECT_TRUE(m.setEntry(0, 1, 0.3));
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(m.getNbElts(0), 2);
  EXPECT_EQ(m.getEntry(0, 1), 0.3 + 0.3);
  EXPECT_EQ(m.getCol(0, 0), 1);
  EXPECT_EQ(m.getCol(0, 1), 1);
  EXPECT_EQ(m.rowSum(0), 0.3 + 0.3);
  EXPECT_EQ(m.getEntry(0, 0), 0.0);
  EXPECT_EQ(m.getEntry(1, 1), 0.0);

  // Zeros are stored like any other value.
  m.setEntry(2, 0, 0.0);
  EXPECT_EQ(m.getNbElts(2), 1);
}

TEST(SparseMatrix, AddToEntryUpdatesTheFirstMatchOnly) {
  sparseMatrix m(3);
  m.setEntry(0, 1, 0.25);
  m.setEntry(0, 2, 1.0);
  m.setEntry(0, 1, 0.5);
  EXPECT_TRUE(m.addToEntry(0, 1, 0.125));
  expectRowsEqual(m, {{{1, 0.375}, {2, 1.0}, {1, 0.5}}, {}, {}});
  EXPECT_EQ(m.getEntry(0, 1), 0.875);

  // Missing column: appended, a stored zero included.
  EXPECT_TRUE(m.addToEntry(1, 2, 0.0));
  EXPECT_TRUE(m.addToEntry(0, 0, 2.0));
  expectRowsEqual(m, {{{1, 0.375}, {2, 1.0}, {1, 0.5}, {0, 2.0}}, {{2, 0.0}}, {}});
}

namespace {

struct OutOfRangeWrite {
  int i;
  int j;
  const char* warning;
};

class SparseMatrixOutOfRange : public testing::TestWithParam<OutOfRangeWrite> {};

}  // namespace

// Both writers print the two-part warning on stdout and store nothing.
TEST_P(SparseMatrixOutOfRange, WritesAreIgnoredWithAWarning) {
  const OutOfRangeWrite& c = GetParam();
  sparseMatrix m(3, 3);
  bool set = true;
  bool add = true;
  std::string err;
  std::string out = captureStdout([&] {
    err = captureStderr([&] {
      set = m.setEntry(c.i, c.j, 1.0);
      add = m.addToEntry(c.i, c.j, 1.0);
    });
  });
  EXPECT_FALSE(set);
  EXPECT_FALSE(add);
  EXPECT_EQ(out, std::string(c.warning) + c.warning);
  EXPECT_EQ(err, "");
  for (int i = 0; i < 3; i++) EXPECT_EQ(m.getNbElts(i), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseMatrixOutOfRange,
    testing::Values(
        OutOfRangeWrite{3, 0, "Warning: setting value to (3,0) in matrix of size (3,3). Ignored.\n"},
        OutOfRangeWrite{0, 3, "Warning: setting value to (0,3) in matrix of size (3,3). Ignored.\n"},
        OutOfRangeWrite{-1, 0, "Warning: setting value to (-1,0) in matrix of size (3,3). Ignored.\n"},
        OutOfRangeWrite{1, -2, "Warning: setting value to (1,-2) in matrix of size (3,3). Ignored.\n"}));

TEST(SparseMatrix, CheckedReadsWarnOnStderr) {
  sparseMatrix m(2, 4);
  m.setEntry(1, 3, 0.5);
  m.setEntry(1, 0, 0.25);
  struct readCase {
    std::string got;
    std::string warning;
  };
  std::string out;
  std::vector<readCase> cases;
  out = captureStdout([&] {
    int n = 7;
    std::string w = captureStderr([&] { n = m.getNbElts(2); });
    EXPECT_EQ(n, 0);
    cases.push_back({w, "Warning in sparseMatrix::getNbElts: index 2 out of bounds. 0 returned.\n"});
    w = captureStderr([&] { n = m.getNbElts(-1); });
    EXPECT_EQ(n, 0);
    cases.push_back({w, "Warning in sparseMatrix::getNbElts: index -1 out of bounds. 0 returned.\n"});
    w = captureStderr([&] { n = m.getCol(1, 2); });
    EXPECT_EQ(n, -1);
    cases.push_back({w, "Warning in sparseMatrix: index 2 out of bounds. -1 returned.\n"});
    w = captureStderr([&] { n = m.getCol(0, 0); });
    EXPECT_EQ(n, -1);
    cases.push_back({w, "Warning in sparseMatrix: index 0 out of bounds. -1 returned.\n"});
    double x = 7.0;
    w = captureStderr([&] { x = m.getEntryByCol(1, -1); });
    EXPECT_EQ(x, 0.0);
    cases.push_back({w, "Warning in sparseMatrix::getEntryBycol(): index -1 out of bounds. 0 returned.\n"});
    w = captureStderr([&] { x = m.getEntryByCol(1, 2); });
    EXPECT_EQ(x, 0.0);
    cases.push_back({w, "Warning in sparseMatrix::getEntryBycol(): index 2 out of bounds. 0 returned.\n"});
    // In-range reads are silent.
    w = captureStderr([&] {
      EXPECT_EQ(m.getNbElts(1), 2);
      EXPECT_EQ(m.getCol(1, 1), 0);
      EXPECT_EQ(m.getEntryByCol(1, 0), 0.5);
    });
    cases.push_back({w, ""});
  });
  EXPECT_EQ(out, "");
  for (const readCase& c : cases) EXPECT_EQ(c.got, c.warning);
}

TEST(SparseMatrix, VectorProducts) {
  sparseMatrix m(2, 3);
  m.setEntry(0, 2, 0.5);
  m.setEntry(0, 0, 0.25);
  m.setEntry(0, 2, 0.125);
  m.setEntry(1, 1, 2.0);
  double v[3] = {4.0, 8.0, 16.0};
  EXPECT_EQ(m.evaluateValueState(v, 0), 16.0 * 0.5 + 4.0 * 0.25 + 16.0 * 0.125);
  EXPECT_EQ(m.evaluateValueState(v, 1), 16.0);

  // Two outputs for the value product, three for the measure product; the
  // cells past them stay untouched.
  double out[4] = {-1, -1, -1, -1};
  m.evaluateValue(v, out);
  EXPECT_EQ(out[0], 11.0);
  EXPECT_EQ(out[1], 16.0);
  EXPECT_EQ(out[2], -1);

  double mu[2] = {2.0, 3.0};
  double res[4] = {-1, -1, -1, -1};
  m.evaluateMeasure(mu, res);
  EXPECT_EQ(res[0], 0.5);
  EXPECT_EQ(res[1], 6.0);
  EXPECT_EQ(res[2], 1.25);
  EXPECT_EQ(res[3], -1);

  // Empty rows give 0.0 for the value product.
  sparseMatrix empty(2, 3);
  double zeros[2] = {5, 5};
  empty.evaluateValue(v, zeros);
  EXPECT_EQ(zeros[0], 0.0);
  EXPECT_EQ(zeros[1], 0.0);
  // Without rows, the measure product does not touch its output.
  sparseMatrix noRows(0, 3);
  double keep[3] = {9, 9, 9};
  noRows.evaluateMeasure(mu, keep);
  EXPECT_EQ(keep[0], 9);
}

TEST(SparseMatrix, BaseMeasureProductOnlyWarns) {
  bareStructure s;
  double m[1] = {1.0};
  double out[1] = {7.0};
  std::string err = captureStderr([&] { s.evaluateMeasure(m, out); });
  EXPECT_EQ(err, "Warning in transitionStructure::evaluateDistribution: not implemented.\n");
  EXPECT_EQ(out[0], 7.0);
}

TEST(SparseMatrix, CopyKeepsEveryEntryInOrder) {
  sparseMatrix m(3, 4);
  m.matrixType = 1;
  m.setEntry(0, 3, 0.5);
  m.setEntry(0, 1, -0.0);
  m.setEntry(0, 3, 0.25);
  m.setEntry(2, 0, NAN);
  std::unique_ptr<sparseMatrix> c(m.copy());
  EXPECT_EQ(c->matrixType, 1);
  EXPECT_EQ(c->destSize, 4);
  expectRowsEqual(*c, {{{3, 0.5}, {1, -0.0}, {3, 0.25}}, {}, {{0, NAN}}});
  // The copy is independent of the original.
  c->setEntry(1, 1, 1.0);
  c->addToEntry(0, 3, 1.0);
  EXPECT_EQ(m.getNbElts(1), 0);
  EXPECT_EQ(m.getEntryByCol(0, 0), 0.5);
}

TEST(SparseMatrix, ConsolidateMergesDuplicates) {
  sparseMatrix m(2, 3);
  m.setEntry(0, 2, 0.1);
  m.setEntry(0, 0, 0.5);
  m.setEntry(0, 2, 0.2);
  int cols[3] = {-1, -1, -1};
  double vals[3] = {9, 9, 9};
  EXPECT_EQ(m.consolidate(0, cols, vals), 2);
  EXPECT_EQ(cols[0], 2);
  EXPECT_EQ(cols[1], 0);
  EXPECT_EQ(vals[0], 0.1 + 0.2);
  EXPECT_EQ(vals[1], 0.5);
  EXPECT_EQ(vals[2], 0.0);  // cleared up to the row's entry count
  EXPECT_EQ(m.getNbElts(0), 3);  // the matrix is unchanged
  EXPECT_EQ(m.consolidate(1, cols, vals), 0);

  // The generic form is dense over the columns and returns the row count.
  int dense[3];
  double dvals[3];
  EXPECT_EQ(m.transitionStructure::consolidate(0, dense, dvals), 2);
  EXPECT_EQ(dense[0], 0);
  EXPECT_EQ(dense[2], 2);
  EXPECT_EQ(dvals[0], 0.5);
  EXPECT_EQ(dvals[1], 0.0);
  EXPECT_EQ(dvals[2], 0.1 + 0.2);
}

TEST(SparseMatrix, ReadEntryStoresOneTriple) {
  sparseMatrix m(3);
  FILE* f = streamOf("1 2 0.5\n  0\t0 -1.25e-1 2 2");
  EXPECT_TRUE(m.readEntry(f));
  EXPECT_TRUE(m.readEntry(f));
  EXPECT_FALSE(m.readEntry(f));  // only two fields before the end
  fclose(f);
  expectRowsEqual(m, {{{0, -0.125}}, {{2, 0.5}}, {}});

  f = streamOf("1 x 0.5");
  EXPECT_FALSE(m.readEntry(f));
  fclose(f);
  f = streamOf("");
  EXPECT_FALSE(m.readEntry(f));
  fclose(f);

  // A triple outside the matrix goes through setEntry and its warning.
  f = streamOf("3 0 1.0");
  bool stored = true;
  std::string out = captureStdout([&] { stored = m.readEntry(f); });
  fclose(f);
  EXPECT_FALSE(stored);
  EXPECT_EQ(out, "Warning: setting value to (3,0) in matrix of size (3,3). Ignored.\n");
  EXPECT_EQ(m.getNbElts(2), 0);
}

// Rows grow with spare capacity and pack() moves them into shared blocks;
// none of it may change what a caller sees. A reference model follows a
// random mix of appends, additions, reads and packs.
TEST(SparseMatrix, PackAndAppendsKeepEveryRowIntact) {
  const int rows = 7;
  const int cols = 5;
  sparseMatrix m(rows, cols);
  std::vector<rowEntries> ref(rows);
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> pickRow(0, rows - 1);
  std::uniform_int_distribution<int> pickCol(0, cols - 1);
  std::uniform_int_distribution<int> pickOp(0, 9);
  for (int step = 0; step < 3000; step++) {
    int i = pickRow(gen);
    int j = pickCol(gen);
    double x = (step % 13) * 0.25 - 1.0;
    int op = pickOp(gen);
    if (op < 6) {
      ASSERT_TRUE(m.setEntry(i, j, x));
      ref[i].emplace_back(j, x);
    } else if (op < 8) {
      ASSERT_TRUE(m.addToEntry(i, j, x));
      bool found = false;
      for (entry& e : ref[i])
        if (e.first == j) {
          e.second += x;
          found = true;
          break;
        }
      if (!found) ref[i].emplace_back(j, x);
    } else {
      m.pack();
      if (op == 9) m.pack();  // a second pack with nothing new changes nothing
    }
    if (step % 250 == 0) expectRowsEqual(m, ref);
  }
  expectRowsEqual(m, ref);
  m.pack();
  expectRowsEqual(m, ref);

  // Every reader agrees with the reference on packed rows, and so do the
  // rows appended to after the pack.
  m.setEntry(0, 4, 8.0);
  ref[0].emplace_back(4, 8.0);
  double v[cols] = {1.0, -2.0, 0.5, 3.0, 0.25};
  for (int i = 0; i < rows; i++) {
    double dot = 0.0;
    double total = 0.0;
    for (const entry& e : ref[i]) {
      dot += v[e.first] * e.second;
      total += e.second;
    }
    EXPECT_EQ(m.evaluateValueState(v, i), dot) << "row " << i;
    EXPECT_EQ(m.rowSum(i), total) << "row " << i;
    for (int j = 0; j < cols; j++) {
      double cell = 0.0;
      for (const entry& e : ref[i])
        if (e.first == j) cell += e.second;
      EXPECT_EQ(m.getEntry(i, j), cell) << "cell " << i << "," << j;
    }
    std::vector<int> cc(ref[i].size());
    std::vector<double> cv(ref[i].size());
    int distinct = m.consolidate(i, cc.data(), cv.data());
    int expectedDistinct = 0;
    for (int j = 0; j < cols; j++)
      for (const entry& e : ref[i])
        if (e.first == j) {
          expectedDistinct++;
          break;
        }
    EXPECT_EQ(distinct, expectedDistinct);
  }
  std::unique_ptr<sparseMatrix> c(m.copy());
  expectRowsEqual(*c, ref);
  m.pack();
  std::unique_ptr<sparseMatrix> packedCopy(m.copy());
  expectRowsEqual(*packedCopy, ref);
}

// Appending to packed rows out of turn keeps order and duplicates in every
// row, and the next pack() lays the rows out back to back again. (Pointers
// from rowColumns/rowValues are valid only until the next append.)
TEST(SparseMatrix, AppendAfterPackKeepsRowsAndRepacks) {
  sparseMatrix m(3);
  m.setEntry(0, 1, 0.5);
  m.setEntry(0, 1, 0.5);
  m.setEntry(1, 0, 1.0);
  m.setEntry(2, 2, 2.0);
  m.pack();
  m.setEntry(1, 0, 3.0);
  m.addToEntry(0, 1, 0.25);
  m.addToEntry(0, 2, 4.0);
  expectRowsEqual(m, {{{1, 0.75}, {1, 0.5}, {2, 4.0}}, {{0, 1.0}, {0, 3.0}}, {{2, 2.0}}});
  m.pack();
  expectRowsEqual(m, {{{1, 0.75}, {1, 0.5}, {2, 4.0}}, {{0, 1.0}, {0, 3.0}}, {{2, 2.0}}});
  // Packed rows are contiguous, in row order.
  EXPECT_EQ(m.rowColumns(1), m.rowColumns(0) + 3);
  EXPECT_EQ(m.rowColumns(2), m.rowColumns(1) + 2);
  EXPECT_GT(m.storageBytes(), 0);
}

// Rows filled in passes (entry k of every row, then entry k + 1) leave the
// compact layout on the second pass and move as they grow; pack() lays them
// out back to back again, each row in insertion order.
TEST(SparseMatrix, RowsFilledInPassesPackBackToBack) {
  const int rows = 5;
  sparseMatrix m(rows, 8);
  std::vector<rowEntries> ref(rows);
  for (int k = 0; k < 6; k++)
    for (int i = 0; i < rows; i++) {
      if (k >= i + 1) continue;  // row i gets i + 1 entries
      ASSERT_TRUE(m.setEntry(i, (i + 3 * k) % 8, k + 0.5 * i));
      ref[i].emplace_back((i + 3 * k) % 8, k + 0.5 * i);
    }
  expectRowsEqual(m, ref);
  m.pack();
  expectRowsEqual(m, ref);
  for (int i = 1; i < rows; i++) EXPECT_EQ(m.rowColumns(i), m.rowColumns(i - 1) + i);
}

// reserve(row sizes), then a fill in any order: each entry lands in its
// row's room, entries beyond the room go to the log, room left unused is
// closed, and the matrix packs as an in-turn fill does. On a matrix that
// already holds entries, the room follows them; a bad size vector changes
// nothing.
TEST(SparseMatrix, ReservedRowsTakeEntriesInAnyOrder) {
  const int rows = 300;
  const int cols = 40;
  struct fill {
    const char* name;
    int (*reserved)(int row);  // room asked for row i
    int (*length)(int row);    // entries row i gets
    bool prefilled;            // two entries per row in turn before reserve
  };
  const fill fills[] = {
      {"exact", [](int i) { return i % 7; }, [](int i) { return i % 7; }, false},
      {"some rows overflow", [](int i) { return i % 4; }, [](int i) { return i % 4 + (i % 9 == 0 ? 3 : 0); }, false},
      {"some room unused", [](int) { return 5; }, [](int i) { return i % 6; }, false},
      {"after entries in turn", [](int) { return 3; }, [](int i) { return i % 5; }, true},
  };
  for (const fill& f : fills) {
    SCOPED_TRACE(f.name);
    sparseMatrix m(rows, cols);
    std::vector<rowEntries> ref(rows);
    if (f.prefilled)
      for (int i = 0; i < rows; i++)
        for (int k = 0; k < 2; k++) {
          ASSERT_TRUE(m.setEntry(i, (i + k) % cols, -1.0 - k));
          ref[i].emplace_back((i + k) % cols, -1.0 - k);
        }
    std::vector<int> sizes(rows);
    for (int i = 0; i < rows; i++) sizes[i] = f.reserved(i);
    ASSERT_TRUE(m.reserve(sizes));
    EXPECT_FALSE(m.isPacked());
    expectRowsEqual(m, ref);
    // Backward, pass by pass, with a read in the middle.
    int passes = 0;
    for (int i = 0; i < rows; i++) passes = std::max(passes, f.length(i));
    for (int k = 0; k < passes; k++) {
      for (int i = rows - 1; i >= 0; i--) {
        if (k >= f.length(i)) continue;
        const int j = (i * 3 + k * 11) % cols;
        const double x = 0.5 * k + 1e-3 * i;
        ASSERT_TRUE(m.setEntry(i, j, x));
        ref[i].emplace_back(j, x);
      }
      if (k == 1) expectRowsEqual(m, ref);
    }
    expectRowsEqual(m, ref);
    expectPackedAsInTurn(m, ref);
  }
  sparseMatrix m(3, 3);
  ASSERT_TRUE(m.setEntry(1, 1, 2.0));
  EXPECT_FALSE(m.reserve(std::vector<int>{1, 1, 1, 1}));  // longer than the matrix
  EXPECT_FALSE(m.reserve(std::vector<int>{1, -1}));
  EXPECT_TRUE(m.reserve(std::vector<int>{2}));  // rows past the vector get no room
  ASSERT_TRUE(m.setEntry(2, 0, 3.0));
  ASSERT_TRUE(m.setEntry(0, 2, 1.0));
  expectRowsEqual(m, {{{2, 1.0}}, {{1, 2.0}}, {{0, 3.0}}});
}

// Rows of one or two entries filled in row order: packing leaves no spare
// slot past the pad.
TEST(SparseMatrix, ShortRowsPackTight) {
  const int rows = 5000;
  for (int width : {1, 2}) {
    SCOPED_TRACE(width);
    sparseMatrix m(rows, rows);
    ASSERT_TRUE(m.setEntry(0, 0, 0.5));
    for (int i = 0; i < rows; i++)
      for (int k = i == 0 ? 1 : 0; k < width; k++) ASSERT_TRUE(m.setEntry(i, (i + k) % rows, 0.5));
    m.pack();
    const long long slots = static_cast<long long>(rows) * width + sparseMatrix::kReadAhead;
    EXPECT_EQ(m.storageBytes(), slots * static_cast<long long>(sizeof(int) + sizeof(double)) +
                                    (rows + 1) * static_cast<long long>(sizeof(long long)));
    EXPECT_EQ(m.rowLength(rows - 1), width);
  }
}

// Rows filled in row order with one length, and each way of breaking that
// pattern (a longer row, a shorter one followed by the next, a skipped
// row, a row out of turn, a bulk append): every row reads as filled.
TEST(SparseMatrix, RowsOfOneLengthUntilThePatternBreaks) {
  const std::vector<std::vector<int>> fills = {
      {0, 0, 1, 1, 2, 2, 3, 3},     // one length throughout
      {0, 0, 1, 1, 1, 2, 2},        // row 1 longer
      {0, 0, 1, 2, 2, 3, 3},        // row 1 shorter
      {0, 0, 2, 2, 3},              // row 1 skipped
      {1, 1, 2, 2},                 // row 0 empty
      {0, 0, 1, 1, 0, 2, 2},        // row 0 again, out of turn
      {0, 0, 1, 1, 2, 2, 3, 3, 3},  // the last row longer
  };
  for (size_t f = 0; f < fills.size(); f++) {
    for (bool bulkLast : {false, true}) {
      sparseMatrix m(4, 5);
      std::vector<rowEntries> ref(4);
      for (size_t k = 0; k < fills[f].size(); k++) {
        const int i = fills[f][k];
        const int j = static_cast<int>(k % 5);
        const double x = 0.5 * static_cast<double>(k) - 1.0;
        ref[i].emplace_back(j, x);
        if (bulkLast && k + 1 == fills[f].size())
          ASSERT_TRUE(m.appendRow(i, &j, &x, 1));
        else
          ASSERT_TRUE(m.setEntry(i, j, x));
      }
      expectRowsEqual(m, ref);
      m.pack();
      expectRowsEqual(m, ref);
      m.setEntry(3, 4, 7.0);
      ref[3].emplace_back(4, 7.0);
      expectRowsEqual(m, ref);
    }
  }
}

// Fills out of turn in passes: forward, backward, and at random; some rows get far more entries than the others, with stored
// zeros and duplicates. Readers between appends must see every entry (and
// later appends must land after the ones settled by the read), and pack()
// must lay out exactly what an in-turn fill lays out, bit for bit.
TEST(SparseMatrix, FillsOutOfTurnReadAndPackAsInTurn) {
  const int rows = 2600;
  const int cols = 61;
  enum class order { forward, backward, random };
  struct fill {
    order walk;
    int readEvery;  // read the rows back after every so many passes (0: never)
  };
  for (const fill& f : {fill{order::forward, 0}, fill{order::forward, 2}, fill{order::backward, 3},
                        fill{order::random, 0}, fill{order::random, 1}}) {
    sparseMatrix m(rows, cols);
    std::vector<rowEntries> ref(rows);
    std::mt19937 gen(777);
    std::vector<int> walk(rows);
    for (int i = 0; i < rows; i++) walk[i] = f.walk == order::backward ? rows - 1 - i : i;
    const int passes = 9;
    for (int k = 0; k < passes; k++) {
      if (f.walk == order::random) std::shuffle(walk.begin(), walk.end(), gen);
      for (int i : walk) {
        // Row i gets i % 5 entries per pass at most; every 500th row gets
        // 70 more, and one row in 13 skips this pass.
        if ((i + k) % 13 == 0) continue;
        const int more = (i % 5) + (i % 500 == 0 ? 70 : 0);
        for (int e = 0; e < more; e++) {
          const int j = (i * 7 + k * 3 + e) % cols;
          const double x = (e % 4 == 3) ? 0.0 : 0.5 * k - 0.25 * e + 1e-3 * i;
          ASSERT_TRUE(m.setEntry(i, j, x));
          ref[i].emplace_back(j, x);
        }
      }
      if (f.readEvery > 0 && k % f.readEvery == 0) {
        // Through a const view too: readers pack the matrix themselves.
        const sparseMatrix& view = m;
        for (int i = 0; i < rows; i += 97) ASSERT_EQ(view.rowLength(i), static_cast<int>(ref[i].size()));
        expectRowsEqual(m, ref);
      }
    }
    const long long before = m.storageBytes();
    m.pack();
    ASSERT_TRUE(m.isPacked());
    EXPECT_LE(m.storageBytes(), before);
    expectRowsEqual(m, ref);
    expectPackedAsInTurn(m, ref);

    // Out of turn again after the pack: the log starts over from the
    // packed rows.
    ASSERT_TRUE(m.setEntry(rows - 1, 0, 2.5));
    ASSERT_TRUE(m.setEntry(3, 1, -1.0));
    ref[rows - 1].emplace_back(0, 2.5);
    ref[3].emplace_back(1, -1.0);
    m.pack();
    expectRowsEqual(m, ref);
  }
}

// Rows filled pass by pass (entry k of every row, then entry k + 1), rows
// of one length or not, one far longer than the rest: they read right
// between passes, survive bulk appends, and pack byte for byte as an
// in-turn fill does.
TEST(SparseMatrix, RowsFilledPassByPassPackAsInTurn) {
  const int rows = 3000;
  const int cols = 97;
  struct fill {
    const char* name;
    int (*length)(int row);  // entries of row i
    int readEvery;           // read the rows back after every so many passes (0: never)
    bool bulkAtEnd;          // an appendRow to an early row before pack()
  };
  const fill fills[] = {
      {"two each", [](int) { return 2; }, 0, false},
      {"five each", [](int) { return 5; }, 1, false},
      {"three to five, some empty", [](int i) { return i % 11 == 0 ? 0 : 3 + i % 3; }, 2, true},
      {"twelve each", [](int) { return 12; }, 4, false},
      {"one row far longer", [](int i) { return i == 1234 ? 400 : 2 + i % 2; }, 0, true},
      {"a short tail", [](int i) { return i < 2000 ? 4 : 0; }, 3, false},
  };
  for (const fill& f : fills) {
    SCOPED_TRACE(f.name);
    sparseMatrix m(rows, cols);
    std::vector<rowEntries> ref(rows);
    int passes = 0;
    for (int i = 0; i < rows; i++) passes = std::max(passes, f.length(i));
    for (int k = 0; k < passes; k++) {
      for (int i = 0; i < rows; i++) {
        if (k >= f.length(i)) continue;
        const int j = (i * 5 + k * 17) % cols;
        const double x = k % 6 == 5 ? -0.0 : 0.25 * k - 1e-4 * i;
        ASSERT_TRUE(m.setEntry(i, j, x));
        ref[i].emplace_back(j, x);
      }
      if (f.readEvery > 0 && k % f.readEvery == 0) expectRowsEqual(m, ref);
    }
    if (f.bulkAtEnd) {
      const int bc[3] = {1, 2, 3};
      const double bv[3] = {0.5, 1.5, 2.5};
      ASSERT_TRUE(m.appendRow(7, bc, bv, 3));
      for (int e = 0; e < 3; e++) ref[7].emplace_back(bc[e], bv[e]);
    }
    expectRowsEqual(m, ref);
    expectPackedAsInTurn(m, ref);
    expectRowsEqual(m, ref);
  }
}

// Large fills out of turn merge as in turn, byte for byte, whatever the
// shape of the log (many rows logged, rows of every length with empty ones
// past the last row opened, or a few entries logged into long rows).
TEST(SparseMatrix, LargeFillsOutOfTurnMergeAsInTurn) {
  struct fill {
    const char* name;
    int rows;
    int passes;
    int (*length)(int row, int pass);  // entries of row i in this pass
    bool shuffled;                     // rows in a random order in each pass after the first
  };
  const fill fills[] = {
      {"rows of twenty, pass by pass", 1 << 16, 20, [](int, int) { return 1; }, false},
      {"rows of 0 to 40, the last ones opened late", 60000, 8,
       [](int i, int k) { return i >= 54000 && k == 0 ? 0 : (i * 7 + k) % 6; }, true},
      {"long rows in turn, then three entries", 200000, 2,
       [](int i, int k) { return k == 0 ? 6 : (i == 7 || i == 100000 || i == 199999); }, false},
      {"rows in turn, then one in four logged", 300000, 2,
       [](int i, int k) { return k == 0 ? (i == 0 ? 6 : 3) : i % 4 == 1; }, false},
  };
  const int cols = 1000;
  for (const fill& f : fills) {
    SCOPED_TRACE(f.name);
    sparseMatrix m(f.rows, cols);
    std::vector<rowEntries> ref(f.rows);
    std::vector<int> walk(f.rows);
    std::iota(walk.begin(), walk.end(), 0);
    std::mt19937 gen(99);
    for (int k = 0; k < f.passes; k++) {
      if (f.shuffled && k > 0) std::shuffle(walk.begin(), walk.end(), gen);
      for (int i : walk)
        for (int e = f.length(i, k); e > 0; e--) {
          const int j = (i * 13 + k * 31 + e) % cols;
          const double x = 0.125 * k - 1e-6 * i + e;
          ASSERT_TRUE(m.setEntry(i, j, x));
          ref[i].emplace_back(j, x);
        }
    }
    expectPackedAsInTurn(m, ref);
    expectRowsEqual(m, ref);
  }
}

// normalize() in the middle of a pass-by-pass fill, and filling on after
// it, as on rows filled in turn.
TEST(SparseMatrix, NormalizeBetweenPassesKeepsFilling) {
  const int rows = 400;
  sparseMatrix m(rows, 10);
  sparseMatrix inTurn(rows, 10);
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < rows; i++) ASSERT_TRUE(m.setEntry(i, (i + 7 * k) % 10, 1.0 + k));
  for (int i = 0; i < rows; i++)
    for (int k = 0; k < 3; k++) ASSERT_TRUE(inTurn.setEntry(i, (i + 7 * k) % 10, 1.0 + k));
  m.normalize();
  inTurn.normalize();
  for (int i = 0; i < rows; i += 3) {
    ASSERT_TRUE(m.setEntry(i, 9, 0.5));
    ASSERT_TRUE(inTurn.setEntry(i, 9, 0.5));
  }
  inTurn.pack();
  m.pack();
  for (int i = 0; i < rows; i++) EXPECT_EQ(storedRow(m, i), storedRow(inTurn, i)) << "row " << i;
}

// A threaded sweep reads rows that changed since its view was built
// straight from the matrix: readers on several threads meeting entries
// still in the log must all see them, and pack the matrix once.
TEST(SparseMatrix, ConcurrentReadersSeeEntriesAppendedOutOfTurn) {
  const int rows = 3000;
  sparseMatrix m(rows);
  std::vector<double> v(rows);
  for (int i = 0; i < rows; i++) v[i] = 1.0 + (i % 17) * 0.125;
  std::vector<double> expected(rows, 0.0);
  for (int k = 0; k < 4; k++)
    for (int i = rows - 1; i >= 0; i--) {
      const int j = (i * 31 + k * 7) % rows;
      const double x = 0.25 * (k + 1) + 1e-4 * i;
      ASSERT_TRUE(m.setEntry(i, j, x));
      expected[i] += v[j] * x;
    }
  std::vector<double> first(rows);
  std::vector<double> second(rows);
  std::thread a([&] {
    for (int i = 0; i < rows; i++) first[i] = m.evaluateValueState(v.data(), i);
  });
  std::thread b([&] {
    for (int i = rows - 1; i >= 0; i--) second[i] = m.evaluateValueState(v.data(), i);
  });
  a.join();
  b.join();
  for (int i = 0; i < rows; i++) {
    ASSERT_EQ(first[i], expected[i]) << "row " << i;
    ASSERT_EQ(second[i], expected[i]) << "row " << i;
  }
}

// Memory running out under a fill out of turn: the append that cannot be
// logged returns false and stores nothing, a pack() that cannot lay the
// rows out leaves them as they were, a reader that cannot pack them
// throws std::bad_alloc; once memory is back, every row reads as filled.
// Run in a child process whose address space is capped (not under
// AddressSanitizer, which reserves far more address space than any cap).
TEST(SparseMatrixDeathTest, ExhaustedMemoryKeepsRowsFilledOutOfTurn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space caps do not work under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "address space caps do not work under AddressSanitizer";
#endif
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Every pass after the first goes through the log, forward or backward.
  auto run = [](bool forward) {
    const int rows = 100000;
    sparseMatrix m(rows, 50);
    std::vector<rowEntries> ref(rows);
    for (int i = 0; i < rows; i++) {
      if (!m.setEntry(i, i % 50, 1.0)) _exit(2);
      ref[i].emplace_back(i % 50, 1.0);
    }
    // Room for every entry the cap can let in (fewer than 30 per row), so
    // that the reference never asks for memory under it: the matrix must
    // be the one refused.
    for (rowEntries& r : ref) r.reserve(64);
    rlimit cap{};
    getrlimit(RLIMIT_AS, &cap);
    const rlimit unlimited = cap;
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(3);
    fclose(statm);
    cap.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t(32) << 20);
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
    bool refused = false;
    for (int k = 1; k < 400 && !refused; k++)
      for (int step = 0; step < rows && !refused; step++) {
        const int i = forward ? step : rows - 1 - step;
        const double x = k + 1e-6 * i;
        if (m.setEntry(i, (i + k) % 50, x))
          ref[i].emplace_back((i + k) % 50, x);
        else
          refused = true;
      }
    if (!refused) _exit(5);
    m.pack();
    try {
      (void)m.getNbElts(0);
    } catch (const std::bad_alloc&) {
    }
    if (setrlimit(RLIMIT_AS, &unlimited) != 0) _exit(6);
    for (int pass = 0; pass < 2; pass++) {
      for (int i = 0; i < rows; i++)
        if (storedRow(m, i) != ref[i]) _exit(7 + pass);
      m.pack();
      if (!m.isPacked()) _exit(9);
    }
    _exit(0);
  };
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "");
}

#if defined(__linux__)
// A matrix of 10^6 rows of 20 entries filled pass by pass through setEntry
// (entry k of every row, then entry k + 1) and then read through getEntry
// and rowSum on every row holds at most 16 bytes per entry; packed after
// that, it holds what storageBytes() reports, and once deleted, nothing.
TEST(SparseMatrix, MemoryHeldIsWhatTheEntriesNeed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory says nothing under a sanitizer";
#endif
  const int rows = 1000000;
  const int width = 20;
  const long long entries = static_cast<long long>(rows) * width;
  const long long mb = 1 << 20;
  const long long base = residentBytes();
  ASSERT_GT(base, 0);
  std::unique_ptr<sparseMatrix> m(new sparseMatrix(rows));
  bool stored = true;
  for (int k = 0; k < width; k++)
    for (int i = 0; i < rows; i++) stored = m->setEntry(i, (i + 7919 * k) % rows, 1.0 / (k + 1)) && stored;
  ASSERT_TRUE(stored);
  double sum = 0.0;
  for (int i = 0; i < rows; i++) sum += m->getEntry(i, i) + m->rowSum(i);
  EXPECT_GT(sum, 0.0);
  const long long read = residentBytes() - base;
  EXPECT_LE(read, 16 * entries) << static_cast<double>(read) / entries << " bytes per entry";
  m->pack();
  const long long packed = residentBytes() - base;
  EXPECT_NEAR(static_cast<double>(packed), static_cast<double>(m->storageBytes()), 4.0 * mb);
  ASSERT_EQ(m->rowLength(rows - 1), width);
  m.reset();
  EXPECT_LT(residentBytes() - base, 4 * mb);
}
#endif
