/*
 * Checks the transformations a sparseMatrix offers: uniformizing and embedding a continuous-time
 * generator, merging rows with normalize, printing a structure report with diagnose, turning one
 * row into a discreteDistribution, and pushing a distribution through the matrix. Every matrix is
 * built by matrixOf, so each test states the exact stored order of its entries and asserts the
 * resulting order with storedRow. Text written to stderr is collected with captureStderr and text
 * written to a FILE* with fileText, and both are compared character for character. The refusal
 * cases share one parameterized test, with one refusalCase per matrix kind and shape.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "distributions/diracDistribution.h"
#include "distributions/discreteDistribution.h"
#include "fileText.h"
#include "matrix/sparseMatrix.h"
#include "matrix/storedRows.h"

namespace {

// A matrix of the given kind and size holding `rows` in storage order.
std::unique_ptr<sparseMatrix> matrixOf(int kind, int cols, const std::vector<rowEntries>& rows) {
  // The row count comes from the vector's length, while the column count is given separately, so
  // rectangular matrices can be built.
  auto m = std::make_unique<sparseMatrix>(static_cast<int>(rows.size()), cols);
  m->matrixType = kind;
  // Each setEntry call is made in vector order, and the tests below show it appending, so
  // duplicate columns, stored zeros and unsorted columns stay exactly as written.
  for (int i = 0; i < static_cast<int>(rows.size()); i++)
    for (const entry& e : rows[i]) m->setEntry(i, e.first, e.second);
  return m;
}

// The points of a distribution as (value, probability) pairs.
std::vector<std::pair<double, double>> pointsOf(discreteDistribution* d) {
  std::vector<std::pair<double, double>> points;
  // Copies the parallel values and probas arrays in their stored order without sorting, so
  // comparisons against points also check the order.
  for (int k = 0; k < d->nbVals; k++) points.emplace_back(d->values[k], d->probas[k]);
  return points;
}

using points = std::vector<std::pair<double, double>>;

// The continuous-time generator Q = ((-2, 2), (1, -1)), diagonals stored.
std::unique_ptr<sparseMatrix> twoStateGenerator() {
  // The exit rates are 2 and 1, so uniformizing divides by 2 and embedding divides row 0 by 2 and
  // row 1 by 1.
  return matrixOf(1, 2, {{{0, -2.0}, {1, 2.0}}, {{0, 1.0}, {1, -1.0}}});
}

// One refusal scenario: what labels the case, kind is stored in matrixType, rows and cols give the
// shape, uniformize chooses uniformize over embed, message is the exact expected stderr, and
// givesCopy tells whether a copy or a null is expected.
struct refusalCase {
  const char* what;
  int kind;
  int rows;
  int cols;
  bool uniformize;
  const char* message;
  bool givesCopy;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.what; }

// An empty fixture that only exists so that TEST_P can read one refusalCase through GetParam.
class ChainTransformRefusal : public testing::TestWithParam<refusalCase> {};

}  // namespace

TEST(MatrixTransformations, UniformizeDividesByTheLargestExitRate) {
  auto q = twoStateGenerator();
  // With the largest rate 2, P = I + Q/2, so row 0 becomes (1 - 2/2, 2/2) = (0, 1) and row 1
  // becomes (1/2, 1 - 1/2) = (0.5, 0.5).
  std::unique_ptr<sparseMatrix> p(q->uniformize());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->matrixType, 0);
  EXPECT_EQ(storedRow(*p, 0), (rowEntries{{0, 0.0}, {1, 1.0}}));
  EXPECT_EQ(storedRow(*p, 1), (rowEntries{{0, 0.5}, {1, 0.5}}));
  // The source is untouched.
  EXPECT_EQ(q->matrixType, 1);
  EXPECT_EQ(storedRow(*q, 0), (rowEntries{{0, -2.0}, {1, 2.0}}));
}

TEST(MatrixTransformations, UniformizeTreatsEmptyRowsAndMissingDiagonals) {
  // Row 0 has no diagonal entry, row 1 is empty, row 2 sets the rate.
  auto q = matrixOf(1, 3, {{{1, 1.0}}, {}, {{2, -4.0}, {0, 4.0}}});
  // The rate is 4, taken from row 2. Row 0 only has its 1.0 divided to 0.25 and gets no diagonal
  // added. The empty row 1 gets a self-loop of 1. Row 2 becomes (-4/4 + 1, 4/4) = (0, 1).
  std::unique_ptr<sparseMatrix> p(q->uniformize());
  EXPECT_EQ(storedRow(*p, 0), (rowEntries{{1, 0.25}}));
  EXPECT_EQ(storedRow(*p, 1), (rowEntries{{1, 1.0}}));
  EXPECT_EQ(storedRow(*p, 2), (rowEntries{{2, 0.0}, {0, 1.0}}));
}

TEST(MatrixTransformations, EmbedGivesTheJumpChain) {
  auto q = twoStateGenerator();
  std::unique_ptr<sparseMatrix> p;
  // The jump chain drops the diagonal and divides each off-diagonal by the exit rate, so 2/2 and
  // 1/1 both give 1. The empty stderr shows that no state is reported as absorbing.
  std::string err = captureStderr([&] { p.reset(q->embed()); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(p->matrixType, 0);
  EXPECT_EQ(storedRow(*p, 0), (rowEntries{{1, 1.0}}));
  EXPECT_EQ(storedRow(*p, 1), (rowEntries{{0, 1.0}}));
}

TEST(MatrixTransformations, EmbedTurnsAbsorbingStatesIntoSelfLoops) {
  // Row 1 holds only a zero diagonal, row 2 nothing at all.
  auto q = matrixOf(1, 3, {{{0, -3.0}, {2, 1.0}, {1, 2.0}}, {{1, 0.0}}, {}});
  std::unique_ptr<sparseMatrix> p;
  std::string err = captureStderr([&] { p.reset(q->embed()); });
  EXPECT_EQ(err,
            "Warning in embed(): state 1 is absorbing.Embedding will not work correctly.\n"
            "Warning in embed(): state 2 is absorbing.Embedding will not work correctly.\n");
  // Row 0's exit rate is 3, so 1/3 and 2/3 keep their stored order (column 2 before column 1) and
  // the diagonal is removed.
  EXPECT_EQ(storedRow(*p, 0), (rowEntries{{2, 1.0 / 3.0}, {1, 2.0 / 3.0}}));
  // A row whose diagonal is zero, and a row with no entries at all, each produce one warning and a
  // probability-1 self-loop.
  EXPECT_EQ(storedRow(*p, 1), (rowEntries{{1, 1.0}}));
  EXPECT_EQ(storedRow(*p, 2), (rowEntries{{2, 1.0}}));
}

TEST_P(ChainTransformRefusal, PrintsItsErrorAndGivesACopyOrNull) {
  const refusalCase& c = GetParam();
  auto m = std::make_unique<sparseMatrix>(c.rows, c.cols);
  m->matrixType = c.kind;
  // Two entries in the same cell are stored side by side, so the check at the end proves that the
  // copy keeps the duplicates and their order.
  m->setEntry(0, 1, 0.5);
  m->setEntry(0, 1, 0.25);
  std::unique_ptr<sparseMatrix> result;
  // The same matrix goes to either transformation, and whatever the chosen call prints is compared
  // to the expected message.
  std::string err = captureStderr([&] { result.reset(c.uniformize ? m->uniformize() : m->embed()); });
  EXPECT_EQ(err, c.message);
  if (!c.givesCopy) {
    EXPECT_EQ(result, nullptr);
    return;
  }
  ASSERT_NE(result, nullptr);
  // A copy must be a new object, not the input handed back, since both pointers are owned and
  // deleted separately.
  ASSERT_NE(result.get(), m.get());
  EXPECT_EQ(result->matrixType, c.kind);
  EXPECT_EQ(result->destSize, c.cols);
  EXPECT_EQ(storedRow(*result, 0), (rowEntries{{1, 0.5}, {1, 0.25}}));
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndShapes, ChainTransformRefusal,
    testing::Values(
        refusalCase{"uniformize unknown", 2, 2, 2, true,
                    "Error: cannot uniformize matrix of unknown type. Copy of the original returned.\n", true},
        refusalCase{"uniformize discrete", 0, 2, 2, true,
                    "Error: cannot uniformize discrete-time matrix. Copy of the original returned.\n", true},
        refusalCase{"uniformize undefined kind", 7, 2, 2, true,
                    "Error: cannot uniformize discrete-time matrix. Copy of the original returned.\n", true},
        refusalCase{"uniformize non-square", 1, 2, 3, true,
                    "Error: cannot uniformize non-square matrix. Null returned.\n", false},
        // The kind is tested before the shape.
        refusalCase{"uniformize unknown non-square", 2, 2, 3, true,
                    "Error: cannot uniformize matrix of unknown type. Copy of the original returned.\n", true},
        refusalCase{"embed unknown", 2, 2, 2, false,
                    "Error: cannot embed matrix of unknown type. Copy of the original returned.\n", true},
        refusalCase{"embed discrete", 0, 2, 2, false,
                    "Error: cannot embed a stochastic matrix. Copy of the original returned.\n", true},
        refusalCase{"embed non-square", 1, 2, 3, false, "Error: cannot embed in non-square matrix. Null returned.\n",
                    false}));

TEST(MatrixTransformations, NormalizeMergesAndSortsEveryRow) {
  auto m = matrixOf(0, 4, {{{3, 0.2}, {1, 0.5}, {3, 0.1}}, {}, {{2, 1.0}, {0, 0.0}}});
  const double sums[3] = {m->rowSum(0), m->rowSum(1), m->rowSum(2)};
  // Sums the duplicate columns in each row and sorts the row by column, keeping stored zeros and
  // the matrix kind.
  m->normalize();
  EXPECT_EQ(m->getNbElts(0), 2);
  // The expected value is written as 0.0 + 0.2 + 0.1 so that it repeats the merge's floating-point
  // sum bit for bit: a sum starting at 0 and adding the column-3 entries in stored order.
  EXPECT_EQ(storedRow(*m, 0), (rowEntries{{1, 0.5}, {3, 0.0 + 0.2 + 0.1}}));
  EXPECT_EQ(storedRow(*m, 1), rowEntries{});
  EXPECT_EQ(storedRow(*m, 2), (rowEntries{{0, 0.0}, {2, 1.0}}));
  // Row 0's sum is added in a different order after merging (0.5 + 0.3 instead of 0.2 + 0.5 +
  // 0.1), so only near-equality is required. Row 2 is compared exactly.
  EXPECT_DOUBLE_EQ(m->rowSum(0), sums[0]);
  EXPECT_EQ(m->rowSum(2), sums[2]);
  EXPECT_EQ(m->matrixType, 0);
}

// Rows that live in the packed blocks shrink in place; later appends and
// packs still see exactly the merged rows.
TEST(MatrixTransformations, NormalizeWorksOnPackedRows) {
  auto m = matrixOf(0, 3, {{{2, 1.0}, {0, 2.0}, {2, 3.0}}, {{1, 1.0}, {1, 1.0}}, {{0, 5.0}}});
  // Packing first makes normalize work on rows already moved into the packed blocks, not on rows
  // still being appended.
  m->pack();
  m->normalize();
  EXPECT_EQ(storedRow(*m, 0), (rowEntries{{0, 2.0}, {2, 4.0}}));
  EXPECT_EQ(storedRow(*m, 1), (rowEntries{{1, 2.0}}));
  m->setEntry(1, 0, 0.5);
  m->pack();
  EXPECT_EQ(storedRow(*m, 0), (rowEntries{{0, 2.0}, {2, 4.0}}));
  // The entry appended after normalize lands after the merged (1, 2.0) without being re-sorted,
  // and the second pack keeps the shrunk rows 0 and 2 unchanged.
  EXPECT_EQ(storedRow(*m, 1), (rowEntries{{1, 2.0}, {0, 0.5}}));
  EXPECT_EQ(storedRow(*m, 2), (rowEntries{{0, 5.0}}));
  double v[3] = {1, 10, 100};
  // Row 0 is (0, 2.0) and (2, 4.0), so the value is 2*1 + 4*100 = 402.
  EXPECT_EQ(m->evaluateValueState(v, 0), 402.0);
}

TEST(MatrixTransformations, DiagnoseReportsTheStructure) {
  // Row 1 is empty; column 2 receives no off-diagonal entry; the diagonal
  // (0, 0) does not count towards in-degrees.
  auto m = matrixOf(2, 3, {{{0, 0.5}, {1, 0.5}}, {}, {{1, 1.0}, {1, 0.25}}});
  // For this matrix: 4 transitions with the duplicate counted, 1 empty row, and an outdegree of 2
  // for both filled rows, since the empty row is not used for the minimum. Column 1 receives 3
  // entries (one from row 0, two from row 2), and columns 0 and 2 receive none off the diagonal.
  // The stored values range from 0.25 to 1, and the row sums 1.0 and 1.25 skip the empty row.
  std::string text = fileText([&](FILE* f) { m->diagnose(f); });
  EXPECT_EQ(text,
            "Diagnostic for sparseMatrix structure:\n"
            "- generator type:        unknown\n"
            "- number of origin states:      3\n"
            "- number of destination states: 3\n"
            "- number of transitions: 4\n"
            "- number of empty rows:  1\n"
            "- maximum outdegree:     2\n"
            "- minimum outdegree:     2\n"
            "- maximum indegree:      3\n"
            "- minimum indegree:      0\n"
            "- maximum value:         1.000000e+00\n"
            "- minimum value:         2.500000e-01\n"
            "- maximum row sum:       1.250000e+00\n"
            "- minimum row sum:       1.000000e+00\n"
            "- row sum mismatch:          0.000000\n");
}

TEST(MatrixTransformations, DiagnosePrintsStartingValuesWhenNothingIsStored) {
  sparseMatrix m(2, 3);
  m.matrixType = 5;
  // With nothing stored, each extreme keeps its starting value: the minimum outdegree stays at the
  // destination count 3, and the value and row-sum extremes keep the large starting numbers shown.
  // Kind 5 is reported as undefined.
  std::string text = fileText([&](FILE* f) { m.diagnose(f); });
  EXPECT_EQ(text,
            "Diagnostic for sparseMatrix structure:\n"
            "- generator type:        undefined\n"
            "- number of origin states:      2\n"
            "- number of destination states: 3\n"
            "- number of transitions: 0\n"
            "- number of empty rows:  2\n"
            "- maximum outdegree:     0\n"
            "- minimum outdegree:     3\n"
            "- maximum indegree:      0\n"
            "- minimum indegree:      0\n"
            "- maximum value:         -1.000000e+38\n"
            "- minimum value:         1.000000e+38\n"
            "- maximum row sum:       -1.000000e+38\n"
            "- minimum row sum:       1.000000e+38\n"
            "- row sum mismatch:          0.000000\n");
  // The kinds by name.
  for (auto kind : {std::make_pair(0, "discrete"), std::make_pair(1, "continuous")}) {
    m.matrixType = kind.first;
    std::string head = fileText([&](FILE* f) { m.diagnose(f); });
    EXPECT_NE(head.find(std::string("- generator type:        ") + kind.second + "\n"), std::string::npos);
  }
  m.diagnose(nullptr);  // no stream, no output, no crash
}

TEST(MatrixTransformations, TransDistribOfADiscreteTimeRow) {
  auto m = matrixOf(0, 3, {{{2, 0.4}, {0, 0.6}}, {}, {{1, 0.5}, {1, 0.0}, {1, 0.5}}});
  // In discrete time a row is already a law over destination columns, so the points are the stored
  // (column, value) pairs in stored order.
  std::unique_ptr<discreteDistribution> d(m->getTransDistrib(0));
  EXPECT_EQ(d->name, "discreteDistribution");
  EXPECT_EQ(pointsOf(d.get()), (points{{2, 0.4}, {0, 0.6}}));
  // The mean is 2*0.4 + 0*0.6 = 0.8.
  EXPECT_DOUBLE_EQ(d->mean(), 0.8);
  // Duplicates and stored zeros are separate points; an empty row has none.
  d.reset(m->getTransDistrib(2));
  EXPECT_EQ(pointsOf(d.get()), (points{{1, 0.5}, {1, 0.0}, {1, 0.5}}));
  d.reset(m->getTransDistrib(1));
  EXPECT_EQ(d->nbVals, 0);
}

TEST(MatrixTransformations, TransDistribOfAContinuousTimeRowIsTheJumpLaw) {
  auto m = matrixOf(1, 6, {{{0, -3.0}, {4, 1.0}, {5, 2.0}}, {}, {{2, 0.0}, {3, 1.0}}});
  std::unique_ptr<discreteDistribution> d(m->getTransDistrib(0));
  // The diagonal -3 gives the exit rate, so the off-diagonals become 1/3 and 2/3 and the state
  // itself is dropped from the support.
  EXPECT_EQ(pointsOf(d.get()), (points{{4, 1.0 / 3.0}, {5, 2.0 / 3.0}}));
  // An empty row stays where it is.
  d.reset(m->getTransDistrib(1));
  EXPECT_EQ(d->name, "diracDistribution");
  EXPECT_EQ(pointsOf(d.get()), (points{{1, 1.0}}));
  // A zero diagonal: no exit rate to divide by, so also a Dirac at the
  // state, with a warning.
  std::string err = captureStderr([&] { d.reset(m->getTransDistrib(2)); });
  EXPECT_EQ(err, "Warning in getTransDistrib(): state 2 has no exit rate. Dirac(2) returned.\n");
  EXPECT_EQ(d->name, "diracDistribution");
  EXPECT_EQ(d->mean(), 2.0);
}

TEST(MatrixTransformations, TransDistribOfAnUnknownKindOrMissingRow) {
  auto m = matrixOf(2, 2, {{{1, 1.0}}, {}});
  std::unique_ptr<discreteDistribution> d;
  std::string err = captureStderr([&] { d.reset(m->getTransDistrib(0)); });
  EXPECT_EQ(err, "Warning in getTransDistrib(): unknown type for sparseMatrix. Dirac(0) returned.\n");
  // The cast shows that the returned object is a diracDistribution, not only a
  // discreteDistribution with a single point.
  ASSERT_NE(dynamic_cast<diracDistribution*>(d.get()), nullptr);
  EXPECT_EQ(pointsOf(d.get()), (points{{0, 1.0}}));

  m->matrixType = 0;
  // Row 2 is one past the last row and -1 is below the first, and both give a null with a warning
  // that names the row.
  for (int row : {-1, 2}) {
    err = captureStderr([&] { d.reset(m->getTransDistrib(row)); });
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(err, "Warning in sparseMatrix::getTransDistrib(): row " + std::to_string(row) +
                       " out of bounds. Null returned.\n");
  }
}

TEST(MatrixTransformations, MeasureTimesMatrixKeepsTheStateLabels) {
  auto p = matrixOf(0, 2, {{{0, 0.0}, {1, 1.0}}, {{0, 0.5}, {1, 0.5}}});
  double labels[2] = {10, 20};
  double mass[2] = {0.5, 0.5};
  discreteDistribution mu(2, labels, mass);
  std::unique_ptr<discreteDistribution> next(p->evaluateMeasure(&mu));
  // mu P = (0.5*0 + 0.5*0.5, 0.5*1 + 0.5*0.5) = (0.25, 0.75), and for this square matrix the
  // labels 10 and 20 are kept, so the mean is 2.5 + 15 = 17.5.
  EXPECT_EQ(pointsOf(next.get()), (points{{10, 0.25}, {20, 0.75}}));
  EXPECT_DOUBLE_EQ(next->mean(), 17.5);
  EXPECT_EQ(next->name, "discreteDistribution");
}

TEST(MatrixTransformations, MeasureTimesRectangularMatrixIsOverDestinations) {
  auto r = matrixOf(0, 3, {{{2, 1.0}}, {{0, 0.5}, {2, 0.5}}});
  double labels[2] = {7, 8};
  double mass[2] = {0.25, 0.75};
  discreteDistribution mu(2, labels, mass);
  std::unique_ptr<discreteDistribution> next(r->evaluateMeasure(&mu));
  // The result is indexed by destinations 0 to 2, not by the labels 7 and 8: column 0 gets
  // 0.75*0.5 = 0.375, column 2 gets 0.25*1 + 0.75*0.5 = 0.625, and column 1 keeps a zero-mass
  // point.
  EXPECT_EQ(pointsOf(next.get()), (points{{0, 0.375}, {1, 0.0}, {2, 0.625}}));
}

TEST(MatrixTransformations, MeasureOfTheWrongSizeIsRefused) {
  sparseMatrix p(3);
  double labels[2] = {0, 1};
  double mass[2] = {0.5, 0.5};
  discreteDistribution mu(2, labels, mass);
  // Starting from a non-null pointer means the later null checks prove the call really returned
  // null.
  discreteDistribution* next = &mu;
  std::string err = captureStderr([&] { next = p.evaluateMeasure(&mu); });
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(err,
            "Error in transitionStructure::evaluateMeasure: the distribution has 2 points, the matrix 3 origin "
            "states. Null returned.\n");
  // The cast gives the null pointer the discreteDistribution* type, so that call resolves to the
  // same evaluateMeasure used above.
  err = captureStderr([&] { next = p.evaluateMeasure(static_cast<discreteDistribution*>(nullptr)); });
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(err, "Error in transitionStructure::evaluateMeasure: no distribution given. Null returned.\n");
}
