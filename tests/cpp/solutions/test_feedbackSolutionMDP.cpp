/*
 * Checks the printed listings of solutionMDP and feedbackSolutionMDP, a solution holding one value
 * and one action per state plus an average cost, and how the latter allocates, resets and adopts
 * its arrays. A listing is the header, a separator, an average-cost line when printed, a legend,
 * the rows and a closing separator, compared byte for byte with captured stdout. The array tests
 * pin down ownership: setters adopt malloc'd arrays that the destructor frees, and neither setters
 * nor initVectors free what they replace.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sets/zelvaneBox.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/solutionMDP.h"
#include "capture.h"

namespace {

// Both classes open every listing with this; the base class prints nothing more except, in the
// by-dimension form, the dimension line.
std::string header(int size) {
  return "#Print solution of an MDP problem \n#Size of the state space : " +
         std::to_string(size) + "\n\n";
}

const std::string kSep = "#############################################\n";
const std::string kLegend =
    "# Solution of the entered problem model:\n"
    "# - column 1: index of the state\n"
    "# - column 2: Value function \n"
    "# - column 3: Optimal action\n"
    "#\n";
const std::string kLegendByDim =
    "# Solution of the entered problem model:\n"
    "# - column 1: index of the state\n"
    "# - column 2: state\n"
    "# - column 3: Value function \n"
    "# - column 4: Optimal action\n"
    "#\n";

// A solution of n states with value i + 0.5 and action i for state i.
void fill(feedbackSolutionMDP& sol, int n) {
  sol.initVectors(n);
  for (int i = 0; i < n; i++) {
    sol.setActionIndex(i, i);
    sol.getValue()[i] = i + 0.5;
  }
}

}  // namespace

// The base class accepts a null set in writeSolutionByDim, since it only prints the dimension.
TEST(SolutionMDP, HeaderListings) {
  solutionMDP sol;
  EXPECT_EQ(captureStdout([&] { sol.writeSolution(); }), header(0));
  sol.setSize(5);
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionByDim(2, nullptr); }),
            header(5) + "#Dimension to follow : 2\n\n");
}

// A fresh solution has size 0, no arrays and no average line, since indAvg starts off.
TEST(FeedbackSolutionMDP, FreshSolutionListsNoRows) {
  feedbackSolutionMDP sol;
  EXPECT_EQ(sol.getAction(), nullptr);
  EXPECT_EQ(sol.getValue(), nullptr);
  EXPECT_EQ(sol.getAvgCost(), 0.0);
  EXPECT_EQ(captureStdout([&] { sol.writeSolution(); }),
            header(0) + kSep + kLegend + kSep);
}

TEST(FeedbackSolutionMDP, WriteSolutionRowsAndAverageLine) {
  feedbackSolutionMDP sol;
  sol.initVectors(11);
  sol.setActionIndex(3, 2);
  sol.getValue()[3] = 1.5;
  sol.getValue()[10] = -2.25;
  sol.setActionIndex(10, 117);
  std::string rows;
  // Rows are the index in two columns, a space and a tab, the value in ten columns with six
  // decimals, a space and the action in three: index 10 and action 117 fill their fields exactly.
  for (int i = 0; i < 11; i++) {
    if (i == 3)
      rows += " 3 \t  1.500000   2\n";
    else if (i == 10)
      rows += "10 \t -2.250000 117\n";
    else
      rows += " " + std::to_string(i) + " \t  0.000000   0\n";
  }
  EXPECT_EQ(captureStdout([&] { sol.writeSolution(); }),
            header(11) + kSep + kLegend + rows + kSep);

  sol.setAvgCost(3.25);
  // The average line appears only once indAvg is set, even though the cost was already stored.
  sol.setIndAvg(true);
  EXPECT_EQ(captureStdout([&] { sol.writeSolution(); }),
            header(11) + kSep +
                "# Average Cost (only significant for average models) :   "
                "3.250000\n" +
                kLegend + rows + kSep);
}

struct ByDimCase {
  int dim;
  std::string rows;
};

// Printed by field: the default byte dump would read the struct's padding.
void PrintTo(const ByDimCase& c, std::ostream* os) { *os << "dim " << c.dim; }

class WriteSolutionByDim2x2 : public testing::TestWithParam<ByDimCase> {};

// On a 2x2 box the outer walk runs over the other coordinate, the inner one
// along dim; every block ends with an empty line. The average line is
// printed even though indAvg is off.
TEST_P(WriteSolutionByDim2x2, ListsBlocksAlongDimension) {
  // The rows show state index 2 x + y for coordinates (x, y), so state 2 is (1, 0); with dim 0 the
  // blocks are states 0, 2 and then 1, 3, with dim 1 they are 0, 1 and then 2, 3.
  int sizes[2] = {2, 2};
  zelvaneBox box(2, sizes);
  feedbackSolutionMDP sol;
  fill(sol, 4);
  sol.setAvgCost(-1.5);
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionByDim(GetParam().dim, &box); }),
            header(4) + kSep +
                "# Average Cost (only significant for average models) :  "
                "-1.500000\n" +
                kLegendByDim + GetParam().rows + kSep);
}

INSTANTIATE_TEST_SUITE_P(
    Dims, WriteSolutionByDim2x2,
    testing::Values(ByDimCase{0,
                              " etat : 0\t(   0,   0)\t   0.500000   0\n"
                              " etat : 2\t(   1,   0)\t   2.500000   2\n"
                              "\n"
                              " etat : 1\t(   0,   1)\t   1.500000   1\n"
                              " etat : 3\t(   1,   1)\t   3.500000   3\n"
                              "\n"},
                    ByDimCase{1,
                              " etat : 0\t(   0,   0)\t   0.500000   0\n"
                              " etat : 1\t(   0,   1)\t   1.500000   1\n"
                              "\n"
                              " etat : 2\t(   1,   0)\t   2.500000   2\n"
                              " etat : 3\t(   1,   1)\t   3.500000   3\n"
                              "\n"}));

TEST(FeedbackSolutionMDP, WriteSolutionByDimOneDimensionalBox) {
  int sizes[1] = {3};
  zelvaneBox box(1, sizes);
  feedbackSolutionMDP sol;
  fill(sol, 3);
  // A one-dimensional box gives a single block with every state; the average line shows 0.000000,
  // the stored default.
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionByDim(0, &box); }),
            header(3) + kSep +
                "# Average Cost (only significant for average models) :   "
                "0.000000\n" +
                kLegendByDim +
                " etat : 0\t(   0)\t   0.500000   0\n"
                " etat : 1\t(   1)\t   1.500000   1\n"
                " etat : 2\t(   2)\t   2.500000   2\n"
                "\n" +
                kSep);
}

// A set larger than the solution, or a solution without arrays, must not
// be read out of bounds: those states are left out, the blocks remain.
TEST(FeedbackSolutionMDP, ListingsSkipStatesTheSolutionDoesNotHold) {
  int sizes[2] = {2, 2};
  zelvaneBox box(2, sizes);
  feedbackSolutionMDP sol;
  fill(sol, 2);
  // The solution holds states 0 and 1 only: along dim 1 the first block prints them, and the
  // second block, states 2 and 3, keeps just its closing blank line, hence the two line breaks
  // before the separator.
  std::string out = captureStdout([&] { sol.writeSolutionByDim(1, &box); });
  EXPECT_NE(out.find(" etat : 0\t(   0,   0)\t   0.500000   0\n"
                     " etat : 1\t(   0,   1)\t   1.500000   1\n"
                     "\n\n" + kSep),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(" etat : 2"), std::string::npos);

  feedbackSolutionMDP empty;
  // Size 3 without arrays: no rows are printed.
  empty.setSize(3);
  EXPECT_EQ(captureStdout([&] { empty.writeSolution(); }),
            header(3) + kSep + kLegend + kSep);
  empty.resetValue();  // no value array: nothing to write
}

TEST(FeedbackSolutionMDP, InitVectorsAndResetValue) {
  feedbackSolutionMDP sol;
  sol.initVectors(3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(sol.getActionIndex(i), 0);
    EXPECT_EQ(sol.getValueIndex(i), 0.0);
  }
  // Arrays held before stay alive (a caller may still hold them).
  double* oldValue = sol.getValue();
  int* oldAction = sol.getAction();
  oldValue[1] = 7.0;
  // The second call allocates new arrays; since the solution never frees the old ones, the test
  // does.
  sol.initVectors(2);
  EXPECT_NE(sol.getValue(), oldValue);
  EXPECT_EQ(oldValue[1], 7.0);
  free(oldValue);
  free(oldAction);

  sol.getValue()[0] = 4.0;
  sol.getValue()[1] = -4.0;
  // resetValue zeroes every value entry up to the size of 2.
  sol.resetValue();
  EXPECT_EQ(sol.getValueIndex(0), 0.0);
  EXPECT_EQ(sol.getValueIndex(1), 0.0);
}

TEST(FeedbackSolutionMDP, ResetValueOnSizeZeroTouchesNothing) {
  feedbackSolutionMDP sol;
  double* values = static_cast<double*>(malloc(2 * sizeof(double)));
  values[0] = 1.0;
  values[1] = 2.0;
  sol.setValue(values);
  // The size was never set and stays 0, so resetValue writes no entry; values is adopted and freed
  // by the destructor, not by the test.
  sol.resetValue();
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], 2.0);
}

// Setters adopt the arrays (the destructor frees them) and do not free the
// arrays they replace.
TEST(FeedbackSolutionMDP, SettersAdoptArraysWithoutFreeingPrevious) {
  int* first = static_cast<int*>(malloc(2 * sizeof(int)));
  {
    feedbackSolutionMDP sol;
    sol.setSize(2);
    sol.setAction(first);
    EXPECT_EQ(sol.getAction(), first);
    // Writes through setActionIndex land in the adopted array; second and values are freed when
    // sol goes out of scope.
    int* second = static_cast<int*>(calloc(2, sizeof(int)));
    sol.setAction(second);
    sol.setActionIndex(1, 5);
    EXPECT_EQ(second[1], 5);
    double* values = static_cast<double*>(calloc(2, sizeof(double)));
    sol.setValue(values);
    EXPECT_EQ(sol.getValue(), values);
  }
  first[0] = 9;  // still ours: never freed by the solution
  EXPECT_EQ(first[0], 9);
  free(first);
}
