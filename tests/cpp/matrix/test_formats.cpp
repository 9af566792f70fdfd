/*
 * Tests the sparseMatrix text writers against exact expected strings, using a 2 × 2 fixture matrix
 * whose cell (0,0) is never set. sparseText runs the sparseMatrix writer and genericText the
 * transitionStructure writer, both through fileText, which collects what is written to a temporary
 * stream. The parameterised tables show the sparse writer listing stored entries and the generic
 * one listing every cell. Further tests cover unknown keywords, a null stream, duplicate entries,
 * a rectangular matrix with an empty row, and an Ers round trip through readEntry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "capture.h"
#include "fileText.h"
#include "matrix/sparseMatrix.h"
#include "matrix/storedRows.h"

namespace {

// Rows (0, 1) and (0.5, 0.5), stored as (0,1)=1, (1,0)=0.5, (1,1)=0.5.
class MatrixFormats : public testing::Test {
 protected:
  void SetUp() override {
    m.setEntry(0, 1, 1.0);
    m.setEntry(1, 0, 0.5);
    m.setEntry(1, 1, 0.5);
  }
  std::string sparseText(const std::string& format) {
    // The lambda captures by reference, so it writes the fixture's current matrix.
    return fileText([&](FILE* f) { m.write(f, format); });
  }
  std::string genericText(const std::string& format) {
    // The qualified name calls the base-class writer directly, not the sparseMatrix override.
    return fileText([&](FILE* f) { m.transitionStructure::write(f, format); });
  }
  sparseMatrix m{2};
};

struct formatCase {
  const char* format;
  const char* text;
};

void PrintTo(const formatCase& c, std::ostream* os) { *os << c.format; }

// Same fixture and case type, but two suites, so each writer keeps its own expected table.
class SparseWriter : public MatrixFormats, public testing::WithParamInterface<formatCase> {};
class GenericWriter : public MatrixFormats, public testing::WithParamInterface<formatCase> {};

// Ers counts from 0; the MARCA text below writes the same entries counted from 1.
const char* const kErs =
    "         0          1 1.000000e+00\n"
    "         1          0 5.000000e-01\n"
    "         1          1 5.000000e-01\n";
const char* const kMarca =
    "         1          2 1.000000e+00\n"
    "         2          1 5.000000e-01\n"
    "         2          2 5.000000e-01\n";
// One line per column: the first line holds column 0, (0, 0.5), so this is the transpose of the
// Full layout.
const char* const kMatrixMarketFull =
    " 0.000000e+00 5.000000e-01\n"
    " 1.000000e+00 5.000000e-01\n";
const char* const kFull =
    " 0.00000000 1.00000000\n"
    " 0.50000000 0.50000000\n";
// Each column and value right-aligned in 12 characters after a space.
const char* const kPeltra =
    "0" "            1" "            1\n"
    "1" "            0" "          0.5" "            1" "          0.5\n";
const char* const kScilab = "mcA=[0 1 ;0.5 0.5]";
const char* const kR = "matrix(c(0,1,0.5,0.5), nrow=2, byrow=TRUE)";

}  // namespace

TEST_P(SparseWriter, WritesTheStoredMatrix) {
  EXPECT_EQ(sparseText(GetParam().format), GetParam().text);
}

// MatrixMarket-sparse shares the MARCA text.
INSTANTIATE_TEST_SUITE_P(
    Keywords, SparseWriter,
    testing::Values(formatCase{"Ers", kErs}, formatCase{"MARCA", kMarca}, formatCase{"MatrixMarket-sparse", kMarca},
                    formatCase{"Maple", "(1,2)=1.000000e+00,\n(2,1)=5.000000e-01,\n(2,2)=5.000000e-01\n"},
                    formatCase{"MatrixMarket-full", kMatrixMarketFull}, formatCase{"Full", kFull},
                    formatCase{"R", "matrix(c(0,1,0.5,0.5), nrow=2, byrow=TRUE)\n"},
                    formatCase{"SCILAB", kScilab}, formatCase{"PELTRA", kPeltra},
                    formatCase{"Matlab",
                               "theRows = [    0    1    1]';\n"
                               "theColumns = [    1    0    1]';\n"
                               "theValues = [     1.000000     0.500000     0.500000]';\n"}));

// The generic writer reads every cell, zeros included.
TEST_P(GenericWriter, WritesEveryCell) {
  EXPECT_EQ(genericText(GetParam().format), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, GenericWriter,
    testing::Values(formatCase{"Ers",
                               "         0          0 0.000000e+00\n"
                               "         0          1 1.000000e+00\n"
                               "         1          0 5.000000e-01\n"
                               "         1          1 5.000000e-01\n"},
                    formatCase{"MARCA",
                               "         1          1 0.000000e+00\n"
                               "         1          2 1.000000e+00\n"
                               "         2          1 5.000000e-01\n"
                               "         2          2 5.000000e-01\n"},
                    formatCase{"Maple",
                               "(1,1)=0.000000e+00,\n(1,2)=1.000000e+00,\n(2,1)=5.000000e-01,\n(2,2)=5.000000e-01\n"},
                    formatCase{"MatrixMarket-full", kMatrixMarketFull}, formatCase{"Full", kFull},
                    formatCase{"R", kR}, formatCase{"SCILAB", kScilab}, formatCase{"PELTRA", kPeltra},
                    formatCase{"Matlab", "theValues = [     0.000000     1.000000     0.500000     0.500000]';\n"}));

// Only R, SCILAB and PELTRA have a string form; other keywords warn, with no trailing newline, and
// give an empty string.
TEST_F(MatrixFormats, ToStringKnowsThreeForms) {
  EXPECT_EQ(m.toString("R"), kR);
  EXPECT_EQ(m.toString("SCILAB"), kScilab);
  EXPECT_EQ(m.toString("PELTRA"), kPeltra);
  // The sentinel shows that toString really returns an empty string rather than leaving text
  // untouched.
  std::string text = "unchanged";
  std::string err = captureStderr([&] { text = m.toString("Full"); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(err, "Warning in transitionStructure::toString(): format Full not recognized. Ignored.");
}

// Keywords are case-sensitive: full and matlab differ from Full and Matlab.
TEST_F(MatrixFormats, UnknownKeywordsWarnAndWriteNothing) {
  std::string text;
  std::string err = captureStderr([&] { text = sparseText("full"); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(err, "Warning in sparseMatrix::write(): format full not recognized. Ignored.");
  err = captureStderr([&] { text = genericText("matlab"); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(err, "Warning in transitionStructure::write(): format matlab not recognized. Ignored.");
  // No stream: no output at all, not even the warning.
  err = captureStderr([&] {
    // With a null stream, even unknown keywords stay silent.
    m.write(nullptr, "Ers");
    m.write(nullptr, "nonsense");
    m.transitionStructure::write(nullptr, "Full");
  });
  EXPECT_EQ(err, "");
}

// MARCA, Maple and PELTRA merge (0,2) into 0.1 + 0.2, printed as 0.3; Ers and Matlab keep both
// stored entries.
TEST(MatrixFormatsDuplicates, MergedFormsSumAndCoordinateFormsKeepEveryEntry) {
  sparseMatrix m(1, 3);
  m.setEntry(0, 2, 0.1);
  m.setEntry(0, 2, 0.2);
  auto text = [&](const char* format) { return fileText([&](FILE* f) { m.write(f, format); }); };
  EXPECT_EQ(text("MARCA"), "         1          3 3.000000e-01\n");
  EXPECT_EQ(text("Maple"), "(1,3)=3.000000e-01\n");
  EXPECT_EQ(text("Ers"),
            "         0          2 1.000000e-01\n"
            "         0          2 2.000000e-01\n");
  EXPECT_EQ(text("Matlab"),
            "theRows = [    0    0]';\n"
            "theColumns = [    2    2]';\n"
            "theValues = [     0.100000     0.200000]';\n");
  EXPECT_EQ(text("PELTRA"), "0            2          0.3\n");
}

TEST(MatrixFormatsShapes, RectangularAndSparseRows) {
  // 3x2 with an empty last row.
  sparseMatrix m(3, 2);
  m.setEntry(0, 0, 1.0 / 3.0);
  m.setEntry(1, 1, 2e-12);
  auto text = [&](const char* format) { return fileText([&](FILE* f) { m.write(f, format); }); };
  // R and SCILAB list all 3 × 2 cells, up to 10 significant digits, zeros included.
  EXPECT_EQ(m.toString("R"), "matrix(c(0.3333333333,0,0,2e-12,0,0), nrow=3, byrow=TRUE)");
  EXPECT_EQ(m.toString("SCILAB"), "mcA=[0.3333333333 0 ;0 2e-12 ;0 0]");
  // Rows without stored entries give no PELTRA line.
  EXPECT_EQ(m.toString("PELTRA"),
            "0            0 0.3333333333\n"
            "1            1        2e-12\n");
  // An empty last row writes nothing, so the Maple list keeps its comma.
  EXPECT_EQ(text("Maple"), "(1,1)=3.333333e-01,\n(2,2)=2.000000e-12,\n");
  // Only two lines, one per column, each listing the three rows.
  EXPECT_EQ(text("MatrixMarket-full"),
            " 3.333333e-01 0.000000e+00 0.000000e+00\n"
            " 0.000000e+00 2.000000e-12 0.000000e+00\n");
}

// With the duplicate, row 0 stores two entries at column 1, so Ers writes four triples and
// readEntry must read back four in the same order.
TEST_F(MatrixFormats, ErsReadsBackIntoTheSameCells) {
  m.setEntry(0, 1, -0.25);  // a duplicate: the cell sums to 0.75
  FILE* f = tmpfile();
  m.write(f, "Ers");
  rewind(f);
  sparseMatrix back(2);
  int read = 0;
  while (back.readEntry(f)) read++;
  fclose(f);
  EXPECT_EQ(read, 4);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(storedRow(back, i), storedRow(m, i));
    for (int j = 0; j < 2; j++) EXPECT_EQ(back.getEntry(i, j), m.getEntry(i, j));
  }
}
