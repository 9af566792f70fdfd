/*
 * Checks nonStationarySolutionMDP, a time-dependent solution holding, for each step of a horizon,
 * a row of values and a row of actions, reachable as tables getValue()[t][s] and
 * getAction()[t][s]. It covers zeroed construction, negative sizes, setters that adopt malloc'd
 * rows and tables and release those they replace, a missing value table, and four listings: the
 * whole horizon or one step, in index order or in runs along a box coordinate. Each step block is
 * a separator, a "--Step t" line, its rows and blank lines; values print through std::cout at
 * precision 5.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <new>
#include <string>

#include "capture.h"
#include "sets/zelvaneBox.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace {

const std::string kHash = "#############################################\n";

std::string header(int size) {
  return "#Print solution of an MDP problem \n#Size of the state space : " +
         std::to_string(size) + "\n\n";
}

const std::string kLegend = kHash +
    "# Solution of the entered problem model:\n"
    "# - column 1: index of the state \n"
    "# - column 2: Value function \n"
    "# - column 3: Optimal action \n"
    "#\n";
const std::string kLegendByDim = kHash +
    "# Solution of the entered problem model:\n"
    "# - column 1: index of the state \n"
    "# - column 2: State \n"
    "# - column 3: Value function \n"
    "# - column 4: Optimal action \n"
    "#\n";

// Step t, state s: value 10 t + s + 0.5, action t + s.
void fill(nonStationarySolutionMDP& sol) {
  // The values encode both indices so a misplaced row is visible: step 1, state 3 holds 13.5 with
  // action 4.
  for (int t = 0; t < sol.getHorizon(); t++)
    for (int s = 0; s < sol.getSize(); s++) {
      sol.setValueAtStepIndex(t, s, 10 * t + s + 0.5);
      sol.setActionAtStepIndex(t, s, t + s);
    }
}

// An array from malloc, as every array a solution adopts.
template <class T>
T* row(std::initializer_list<T> entries) {
  T* p = static_cast<T*>(malloc(entries.size() * sizeof(T)));
  std::copy(entries.begin(), entries.end(), p);
  return p;
}
template <class T>
T** table(int rows) {
  return static_cast<T**>(calloc(rows, sizeof(T*)));
}

struct BadSize {
  int H;
  int n;
};
void PrintTo(const BadSize& c, std::ostream* os) { *os << c.H << "x" << c.n; }

class NonStationaryBadSize : public testing::TestWithParam<BadSize> {};

}  // namespace

TEST(NonStationarySolutionMDP, FreshObjectHasZeroRows) {
  nonStationarySolutionMDP sol(3, 4);
  EXPECT_EQ(sol.getHorizon(), 3);
  EXPECT_EQ(sol.getSize(), 4);
  for (int t = 0; t < 3; t++)
    for (int s = 0; s < 4; s++) {
      EXPECT_EQ(sol.getActionAtStepIndex(t, s), 0);
      EXPECT_EQ(sol.getValueAtStepIndex(t, s), 0.0);
    }
  // Getters hand out the object's own storage.
  sol.getValueAtStep(1)[2] = 7.5;
  sol.getAction()[2][3] = 9;
  EXPECT_EQ(sol.getValueAtStepIndex(1, 2), 7.5);
  EXPECT_EQ(sol.getActionAtStepIndex(2, 3), 9);
  // The table's row and the row getter give the same pointer.
  EXPECT_EQ(sol.getValue()[1], sol.getValueAtStep(1));
}

// The cases include 0 x -1: the row length is checked even when the horizon holds no steps.
TEST_P(NonStationaryBadSize, NegativeSizesThrow) {
  EXPECT_THROW(nonStationarySolutionMDP(GetParam().H, GetParam().n),
               std::bad_array_new_length);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NonStationaryBadSize,
                         testing::Values(BadSize{-1, 2}, BadSize{0, -1},
                                         BadSize{2, -3}));

// Replaced rows and tables are released (the leak and use-after-free
// checkers see the rest); handing back what the object holds keeps it.
TEST(NonStationarySolutionMDP, SettersAdoptAndRelease) {
  nonStationarySolutionMDP sol(2, 3);
  double* first = row<double>({1, 2, 3});
  double* second = row<double>({4, 5, 6});
  sol.setValueAtStep(1, first);
  sol.setValueAtStep(1, second);
  EXPECT_EQ(sol.getValueAtStep(1), second);
  EXPECT_EQ(sol.getValueAtStepIndex(1, 2), 6.0);
  // Handing back the held row must not release it: reading 4.0 afterwards needs the row still
  // alive.
  sol.setValueAtStep(1, sol.getValueAtStep(1));
  EXPECT_EQ(sol.getValueAtStepIndex(1, 0), 4.0);

  int* act = row<int>({2, 1, 0});
  sol.setActionAtStep(0, act);
  EXPECT_EQ(sol.getActionAtStep(0), act);

  // Only row 0 is set; row 1 stays null from calloc.
  double** values = table<double>(2);
  values[0] = row<double>({-1, -2, -3});
  sol.setValue(values);
  EXPECT_EQ(sol.getValue(), values);
  EXPECT_EQ(sol.getValueAtStepIndex(0, 1), -2.0);
  sol.setValue(sol.getValue());
  EXPECT_EQ(sol.getValueAtStepIndex(0, 2), -3.0);
  // The null row is skipped when the object releases the table.
  sol.setValueAtStep(1, row<double>({7, 8, 9}));
  EXPECT_EQ(sol.getValueAtStepIndex(1, 1), 8.0);

  int** actions = table<int>(2);
  actions[0] = row<int>({1, 1, 1});
  actions[1] = row<int>({0, 0, 0});
  sol.setAction(actions);
  EXPECT_EQ(sol.getActionAtStepIndex(0, 2), 1);
}

TEST(NonStationarySolutionMDP, NullTableThenRow) {
  nonStationarySolutionMDP sol(2, 2);
  fill(sol);
  // A null table is accepted: the held one is released and getValue() then returns null.
  sol.setValue(nullptr);
  EXPECT_EQ(sol.getValue(), nullptr);
  // Without value rows no step lists rows; the layout stays.
  EXPECT_EQ(captureStdout([&] { sol.writeSolution(); }),
            header(2) + kLegend + "\n" + kHash + "--Step 0\n\n\n" + kHash +
                "--Step 1\n\n\n" + kHash);
  // A row set afterwards comes with a new table of null rows.
  sol.setValueAtStep(1, row<double>({3.0, 4.0}));
  ASSERT_NE(sol.getValue(), nullptr);
  EXPECT_EQ(sol.getValueAtStep(0), nullptr);
  EXPECT_EQ(sol.getValueAtStepIndex(1, 1), 4.0);
  // Single-step rows give the index four columns and put three spaces before the value and before
  // the action; 3.0 prints as 3.
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionAtStep(1); }),
            header(2) + kLegend + "\n" + kHash + "--Step 1\n" +
                "   0   3   1\n   1   4   2\n\n" + kHash);
}

TEST(NonStationarySolutionMDP, WriteSolutionLayout) {
  // A horizon of 0 gives only the header, the legend, a blank line and the closing separator.
  nonStationarySolutionMDP empty(0, 3);
  EXPECT_EQ(captureStdout([&] { empty.writeSolution(); }),
            header(3) + kLegend + "\n" + kHash);

  nonStationarySolutionMDP sol(2, 1);
  sol.setValueAtStepIndex(0, 0, 1234567.0);
  sol.setActionAtStepIndex(0, 0, 3);
  sol.setValueAtStepIndex(1, 0, 0.5);
  sol.setActionAtStepIndex(1, 0, 12);
  // Precision 6 beforehand shows the writer sets 5 itself and does not put the old value back.
  std::cout.precision(6);
  // The whole-horizon listing gives the index five columns; at precision 5, 1234567.0 prints as
  // 1.2346e+06 and 0.5 as 0.5.
  EXPECT_EQ(captureStdout([&] { sol.writeSolution(); }),
            header(1) + kLegend +
                "\n" + kHash + "--Step 0\n" + "    0   1.2346e+06   3\n" + "\n" +
                "\n" + kHash + "--Step 1\n" + "    0   0.5   12\n" + "\n" +
                "\n" + kHash);
  // The precision is left at 5.
  EXPECT_EQ(std::cout.precision(), 5);
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionAtStep(0); }),
            header(1) + kLegend + "\n" + kHash + "--Step 0\n" +
                "   0   1.2346e+06   3\n" + "\n" + kHash);
  // A step outside the horizon lists no rows.
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionAtStep(2); }),
            header(1) + kLegend + "\n" + kHash + "--Step 2\n" + "\n" + kHash);
}

// On a 2x2 box (state (i, j) has index 2 i + j) the runs along dimension 0
// go (0,0) (1,0) then (0,1) (1,1); each row shows the state it prints.
TEST(NonStationarySolutionMDP, WriteByDimensionLayouts) {
  int sizes[2] = {2, 2};
  zelvaneBox box(2, sizes);
  nonStationarySolutionMDP sol(2, 4);
  fill(sol);

  // In the whole-horizon form the value takes ten columns and the action four;
  // writeSolutionAtStepByDim below gives the value eight.
  const std::string step0 =
      " etat : 0 (   0,   0)       0.5   0\n"
      " etat : 2 (   1,   0)       2.5   2\n"
      "\n"
      " etat : 1 (   0,   1)       1.5   1\n"
      " etat : 3 (   1,   1)       3.5   3\n"
      "\n";
  const std::string step1 =
      " etat : 0 (   0,   0)      10.5   1\n"
      " etat : 2 (   1,   0)      12.5   3\n"
      "\n"
      " etat : 1 (   0,   1)      11.5   2\n"
      " etat : 3 (   1,   1)      13.5   4\n"
      "\n";
  // After each step's runs comes one more blank line, then the next step's blank line and
  // separator.
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionByDim(0, &box); }),
            header(4) + kLegendByDim +
                "\n" + kHash + "--Step 0\n" + step0 + "\n" +
                "\n" + kHash + "--Step 1\n" + step1 + "\n" +
                "\n" + kHash);

  // Along dimension 1 the runs are states 0, 1 and then 2, 3.
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionAtStepByDim(1, 1, &box); }),
            header(4) + kLegendByDim + "\n" + kHash + "--Step 1\n" +
                " etat : 0 (   0,   0)    10.5   1\n"
                " etat : 1 (   0,   1)    11.5   2\n"
                "\n"
                " etat : 2 (   1,   0)    12.5   3\n"
                " etat : 3 (   1,   1)    13.5   4\n"
                "\n" +
                "\n" + kHash);

  // A null set lists no runs.
  EXPECT_EQ(captureStdout([&] { sol.writeSolutionAtStepByDim(0, 0, nullptr); }),
            header(4) + kLegendByDim + "\n" + kHash + "--Step 0\n" + "\n" + kHash);
}
