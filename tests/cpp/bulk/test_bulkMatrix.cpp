/*
 * Tests the bulk conversions between sparse matrices, solutions and flat arrays.
 * sparseMatrix::appendRow is compared with per-entry setEntry. matrixFromCSR and matrixFromDense
 * are checked both for what they store and for the first problem they report under each check
 * level, and matrixToCSR is checked as the inverse of matrixFromCSR. Stationary and non-stationary
 * solutions are read into caller arrays. Each case fixes its expected rows by hand and compares
 * them through storedRow, so a stored entry that is reordered, merged or dropped shows up as a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "bulk/bulkMatrix.h"
#include "bulk/bulkSolution.h"
#include "matrix/sparseMatrix.h"
#include "matrix/storedRows.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace {

// appendRow must store what the same setEntry calls store, whatever the
// order in which rows are filled (in turn, out of turn, twice).
TEST(SparseMatrixAppendRow, StoresWhatSetEntryWould) {
  const int c0[] = {2, 0, 2};
  const double v0[] = {0.5, 0.25, 0.25};
  const int c1[] = {1};
  const double v1[] = {-1.0};
  sparseMatrix bulk(3);
  sparseMatrix single(3);
  ASSERT_TRUE(bulk.reserve(2));
  // Row 2, then row 0 (out of turn), then row 2 again (no longer the tail),
  // then row 0 again (the tail: grows in place), and an empty append.
  struct step { int row; const int* c; const double* v; int n; };
  // Traced per row: row 2 gets (2,0.5),(0,0.25),(2,0.25) and then (1,-1), row 0 gets (1,-1) and
  // then the first two entries of c0, and row 1 stays empty. Column 2 appears twice in c0, and the
  // packed row below still holds both entries, so duplicates are kept as separate entries rather
  // than merged.
  const step steps[] = {{2, c0, v0, 3}, {0, c1, v1, 1}, {2, c1, v1, 1}, {0, c0, v0, 2}, {1, c0, v0, 0}};
  for (const step& s : steps) {
    ASSERT_TRUE(bulk.appendRow(s.row, s.c, s.v, s.n));
    // The reference matrix receives exactly the same entries one setEntry call at a time, in the
    // same order, so the comparison below isolates appendRow's storage.
    for (int k = 0; k < s.n; k++) ASSERT_TRUE(single.setEntry(s.row, s.c[k], s.v[k]));
  }
  for (int i = 0; i < 3; i++) EXPECT_EQ(storedRow(bulk, i), storedRow(single, i)) << "row " << i;
  // Reading stays right after the layout is packed for the solvers.
  bulk.pack();
  EXPECT_EQ(storedRow(bulk, 2), (rowEntries{{2, 0.5}, {0, 0.25}, {2, 0.25}, {1, -1.0}}));
  double v[3] = {1.0, 10.0, 100.0};
  // The value of a state is the sum of each stored entry times v at its column; row 0 is
  // (1,-1),(2,0.5),(0,0.25), so -1*10 + 0.5*100 + 0.25*1 = 40.25.
  EXPECT_DOUBLE_EQ(bulk.evaluateValueState(v, 0), -10.0 + 100.0 * 0.5 + 0.25);
}

// One matrixFromCSR case on a 2 by 3 matrix: 64-bit row pointers, 32-bit column indices, the check
// level, and the expected problem kind together with the row it is reported for (-1 when the
// matrix is built).
struct csrCase {
  const char* name;
  std::vector<int64_t> indptr;
  std::vector<int32_t> indices;
  std::vector<double> data;
  int check;
  int what;  // entryProblem kind expected (none: the matrix is built)
  long long row;
};

class MatrixFromCSR : public testing::TestWithParam<csrCase> {};

TEST_P(MatrixFromCSR, BuildsOrReportsTheFirstProblem) {
  const csrCase& c = GetParam();
  zelvane::entryProblem p;
  // The arguments are rows, columns, the row pointers with their byte width (8), the indices with
  // their byte width (4) and count, and then the data with its count, the check level and where to
  // write the problem.
  std::unique_ptr<sparseMatrix> m(zelvane::matrixFromCSR(
      2, 3, c.indptr.data(), 8, c.indices.data(), 4, static_cast<long long>(c.indices.size()),
      c.data.data(), static_cast<long long>(c.data.size()), c.check, &p));
  EXPECT_EQ(p.what, c.what);
  if (c.what == zelvane::entryProblem::none) {
    ASSERT_NE(m, nullptr);
    // On success every given entry is stored, including NaN, negative and repeated-column entries
    // when no check is asked for.
    EXPECT_EQ(zelvane::storedEntries(m.get()), static_cast<long long>(c.data.size()));
  } else {
    EXPECT_EQ(m, nullptr);
    // The reported row is where the first problem was found: the first pointer is blamed on row 0,
    // a bad later pointer on the row it closes.
    EXPECT_EQ(p.row, c.row);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
using P = zelvane::entryProblem;

// Among the cases: "negative" fails even though its row sums to 1.5 - 0.5 = 1, so the sign is
// checked apart from the sum; an empty row sums to 0 and fails stochasticCheck; and 1 + 1e-9 lies
// outside the row-sum tolerance.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixFromCSR,
    testing::Values(
        csrCase{"stochastic", {0, 2, 3}, {0, 2, 1}, {0.5, 0.5, 1.0}, zelvane::stochasticCheck, P::none, -1},
        csrCase{"emptyRowUnchecked", {0, 2, 2}, {0, 0}, {kNaN, -3.0}, zelvane::noCheck, P::none, -1},
        csrCase{"firstPointer", {1, 2, 3}, {0, 2, 1}, {1, 1, 1}, zelvane::noCheck, P::badRowPointers, 0},
        csrCase{"decreasing", {0, 2, 1}, {0, 2, 1}, {1, 1, 1}, zelvane::noCheck, P::badRowPointers, 1},
        csrCase{"pastTheEntries", {0, 2, 4}, {0, 2, 1}, {1, 1, 1}, zelvane::noCheck, P::badRowPointers, 1},
        csrCase{"column", {0, 1, 2}, {0, 3}, {1, 1}, zelvane::noCheck, P::columnOutOfRange, 1},
        csrCase{"negativeColumn", {0, 1, 2}, {-1, 0}, {1, 1}, zelvane::noCheck, P::columnOutOfRange, 0},
        csrCase{"nan", {0, 1, 2}, {0, 1}, {1.0, kNaN}, zelvane::finiteCheck, P::notFinite, 1},
        csrCase{"negative", {0, 2, 3}, {0, 1, 1}, {1.5, -0.5, 1.0}, zelvane::stochasticCheck, P::negative, 0},
        csrCase{"sum", {0, 1, 2}, {0, 1}, {1.0, 1.0 + 1e-9}, zelvane::stochasticCheck, P::rowSumNotOne, 1},
        csrCase{"emptyRowSum", {0, 1, 1}, {0}, {1.0}, zelvane::stochasticCheck, P::rowSumNotOne, 1}),
    [](const testing::TestParamInfo<csrCase>& info) { return std::string(info.param.name); });

// Here the widths are swapped to 32-bit pointers and 64-bit indices. A stored 0.0 survives
// finiteCheck and the repeated column 1 keeps its order, so matrixToCSR gives back the same three
// arrays, now as 64-bit pointers and 32-bit columns.
TEST(MatrixFromCSR, WideIndicesAndCSROutRoundTrip) {
  const int32_t indptr[] = {0, 3, 3, 4};
  const int64_t indices[] = {1, 1, 0, 2};
  const double data[] = {0.25, 0.5, 0.0, 7.0};
  zelvane::entryProblem p;
  std::unique_ptr<sparseMatrix> m(
      zelvane::matrixFromCSR(3, 3, indptr, 4, indices, 8, 4, data, 4, zelvane::finiteCheck, &p));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(storedRow(*m, 0), (rowEntries{{1, 0.25}, {1, 0.5}, {0, 0.0}}));
  std::vector<int64_t> ptrOut(4);
  std::vector<int32_t> colOut(4);
  std::vector<double> valOut(4);
  zelvane::matrixToCSR(m.get(), ptrOut.data(), colOut.data(), valOut.data());
  EXPECT_EQ(ptrOut, (std::vector<int64_t>{0, 3, 3, 4}));
  EXPECT_EQ(colOut, (std::vector<int32_t>{1, 1, 0, 2}));
  EXPECT_EQ(valOut, (std::vector<double>{0.25, 0.5, 0.0, 7.0}));
}

TEST(MatrixFromDense, KeepsNonZeroCellsAndChecksEveryCell) {
  // Cells are read row by row: row 0 is (0, 0.5, 0.5) and row 1 is (1, 0, 0). Only the non-zero
  // cells are stored, but every cell takes part in the check.
  const double cells[] = {0.0, 0.5, 0.5, 1.0, 0.0, 0.0};
  zelvane::entryProblem p;
  std::unique_ptr<sparseMatrix> m(zelvane::matrixFromDense(2, 3, cells, zelvane::stochasticCheck, &p));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(storedRow(*m, 0), (rowEntries{{1, 0.5}, {2, 0.5}}));
  EXPECT_EQ(storedRow(*m, 1), (rowEntries{{0, 1.0}}));
  // Row 0 sums to 1 while row 1 is all zeros and sums to 0, so the stochastic check rejects row 1
  // and nothing is returned.
  const double bad[] = {0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(zelvane::matrixFromDense(2, 3, bad, zelvane::stochasticCheck, &p), nullptr);
  EXPECT_EQ(p.what, P::rowSumNotOne);
  EXPECT_EQ(p.row, 1);
}

TEST(BulkSolution, ReadsBothKindsAndRefusesMissingArrays) {
  const double values[] = {1.5, -2.0};
  const int64_t policy[] = {3, 1};
  std::unique_ptr<feedbackSolutionMDP> s(zelvane::solutionFromArrays(2, values, policy));
  double v[2];
  int64_t a[2];
  ASSERT_TRUE(zelvane::readSolutionValues(s.get(), v));
  ASSERT_TRUE(zelvane::readSolutionPolicy(s.get(), a));
  EXPECT_EQ(v[1], -2.0);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(zelvane::kindOfSolution(s.get()), zelvane::stationarySolution);

  // The flat arrays hold one block of states per step: the value at step 1, index 0 lands at 1*2+0
  // = 2, and the action at step 1, index 1 at 3.
  nonStationarySolutionMDP ns(2, 2);
  ns.setValueAtStepIndex(1, 0, 4.0);
  ns.setActionAtStepIndex(1, 1, 5);
  double tv[4];
  int64_t ta[4];
  EXPECT_EQ(zelvane::stepsOfSolution(&ns), 2);
  ASSERT_TRUE(zelvane::readSolutionValues(&ns, tv));
  ASSERT_TRUE(zelvane::readSolutionPolicy(&ns, ta));
  EXPECT_EQ(tv[2], 4.0);
  EXPECT_EQ(ta[3], 5);
  // Once step 1 has no action array, the policy can no longer be read in full and the read returns
  // false.
  ns.setActionAtStep(1, nullptr);
  EXPECT_FALSE(zelvane::readSolutionPolicy(&ns, ta));

  feedbackSolutionMDP empty;
  // A default-constructed feedback solution has no values to read, so the read fails; a null
  // solution is classed as otherSolution.
  EXPECT_FALSE(zelvane::readSolutionValues(&empty, v));
  EXPECT_EQ(zelvane::kindOfSolution(nullptr), zelvane::otherSolution);
}

}  // namespace
