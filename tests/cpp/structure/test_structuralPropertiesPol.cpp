/*
 * Checks structuralPropertiesPol, which tests whether a policy's actions over a state set are
 * monotone or have the (s,S) shape, for stationary and time-dependent solutions, either in index
 * order or along one coordinate of a box. Each check returns its verdict: an indicator of 1, -1 or
 * 0 for monotonicity, a bool for (s,S). Once getDetail() has been called, it also prints one
 * "#Breaking" line per violation found on stdout; refused input prints an error on stderr instead
 * and yields 0 or false. Cases are tables of actions with the expected verdict and exact output,
 * run through record, which captures the return value, stdout and stderr together.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "structure/structuralPropertiesPol.h"
#include "structureFixtures.h"

using structureFixtures::record;
using structureFixtures::withActions;
using structureFixtures::withStepActions;

namespace {

// Actions over the interval 0..n-1 with the expected monotonicity
// indicator and detail lines.
struct MonotoneCase {
  const char* name;
  std::vector<int> actions;
  int expected;
  std::string lines;
};
void PrintTo(const MonotoneCase& c, std::ostream* os) { *os << c.name; }

// The indicator is 1 when no action is below the one before, otherwise -1 when none is above, and
// 0 when both happen; a single state gives 1. A pair whose next action is larger is reported as
// Decreasing broken at the earlier index, a smaller one as Increasing broken: 0, 1, 0 gives
// Decreasing at 0 and Increasing at 1. INT_MIN then INT_MAX shows the comparison spans the whole
// int range.
const MonotoneCase kMonotoneCases[] = {
    {"non_decreasing", {0, 0, 1, 2}, 1,
     "#Breaking Decreasing Property in index 1\n"
     "#Breaking Decreasing Property in index 2\n"},
    {"non_increasing", {2, 2, 1}, -1, "#Breaking Increasing Property in index 1\n"},
    {"up_and_down", {0, 1, 0}, 0,
     "#Breaking Decreasing Property in index 0\n"
     "#Breaking Increasing Property in index 1\n"},
    {"extreme_actions", {INT_MIN, INT_MAX}, 1, "#Breaking Decreasing Property in index 0\n"},
    {"one_state", {7}, 1, ""},
};

class PolicyMonotonicity : public testing::TestWithParam<MonotoneCase> {};

// (s,S) cases over the interval 0..n-1.
struct SSCase {
  const char* name;
  std::vector<int> actions;
  bool expected;
  std::string lines;
};
void PrintTo(const SSCase& c, std::ostream* os) { *os << c.name; }

// The cases expect only indices 1 to n-2 to be examined, so the last state's action and a
// two-state space are never checked. A negative action there gives false with no line; a positive
// action at i that is not one below the action at i-1 is reported at i, as both 4s at indices 1
// and 2 in 4, 4, 4, 0, while 0 may follow any action.
const SSCase kSSCases[] = {
    {"orders_up_to_level", {3, 2, 1, 0, 0}, true, ""},
    {"order_misses_level", {3, 2, 0, 1, 0}, false, "#Breaking (s,S) Property in index: 3\n"},
    {"last_state_not_examined", {3, 2, 1, 0, 7}, true, ""},
    {"negative_order_without_line", {3, -1, 0}, false, ""},
    {"order_grows_after_zero", {3, 0, 1, 0}, false, "#Breaking (s,S) Property in index: 2\n"},
    {"every_violation_reported", {4, 4, 4, 0}, false,
     "#Breaking (s,S) Property in index: 1\n"
     "#Breaking (s,S) Property in index: 2\n"},
    {"two_states_examine_nothing", {-4, 9}, true, ""},
};

class PolicySS : public testing::TestWithParam<SSCase> {};

// One line of actions along a one-dimensional box, through both forms of
// sSPolByDim (the time-dependent one with a single step).
struct SSLineCase {
  const char* name;
  std::vector<int> actions;
  bool stationary;
  std::string stationaryLines;
  bool timeDependent;
  std::string timeDependentLines;
};
void PrintTo(const SSLineCase& c, std::ostream* os) { *os << c.name; }

// The two forms differ only on 2, 1, 0: the time-dependent form accepts the drop from 2 to 1 that
// the stationary form reports. Each report names the later and the earlier state of the pair and a
// causality number; INT_MAX then INT_MIN + 1 is reported as a drop like 3, 1.
const SSLineCase kSSLineCases[] = {
    {"drops_to_zero", {2, 2, 0, 0}, true, "", true, ""},
    {"drop_by_one", {2, 1, 0}, false, "#Breaking (s,S) Property in index: 1 and 0 --causality3\n",
     true, ""},
    {"drop_by_two", {3, 1, 0}, false, "#Breaking (s,S) Property in index: 1 and 0 --causality3\n",
     false, "#Breaking (s,S) Property in index: 1 and 0 --causality3\n"},
    {"negative", {-1, -1}, false, "#Breaking (s,S) Property in index: 1 and 0 --causality1\n",
     false, "#Breaking (s,S) Property in index: 1 and 0 --causality1\n"},
    {"growth", {0, 0, 1}, false, "#Breaking (s,S) Property in index: 2 and 1 --causality2\n",
     false, "#Breaking (s,S) Property in index: 2 and 1 --causality2\n"},
    {"extreme_drop", {INT_MAX, INT_MIN + 1}, false,
     "#Breaking (s,S) Property in index: 1 and 0 --causality3\n", false,
     "#Breaking (s,S) Property in index: 1 and 0 --causality3\n"},
};

class PolicySSLine : public testing::TestWithParam<SSLineCase> {};

}  // namespace

TEST_P(PolicyMonotonicity, StationaryIndicatorAndLines) {
  const MonotoneCase& c = GetParam();
  zelvaneInterval states(0, static_cast<int>(c.actions.size()) - 1);
  auto sol = withActions(c.actions);
  structuralPropertiesPol check(&states);
  // Before getDetail() the check runs quietly: same result, empty stdout; after it, the same call
  // prints the lines.
  auto quiet = record([&] { return check.monotonicityPol(sol.get()); });
  EXPECT_EQ(quiet.result, c.expected);
  EXPECT_EQ(quiet.out, "");
  check.getDetail();
  auto r = record([&] { return check.monotonicityPol(sol.get()); });
  EXPECT_EQ(r.result, c.expected);
  EXPECT_EQ(r.out, c.lines);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(StructuralPropertiesPol, PolicyMonotonicity,
                         testing::ValuesIn(kMonotoneCases));

TEST_P(PolicySS, StationaryResultAndLines) {
  const SSCase& c = GetParam();
  zelvaneInterval states(0, static_cast<int>(c.actions.size()) - 1);
  auto sol = withActions(c.actions);
  structuralPropertiesPol check(&states);
  auto quiet = record([&] { return check.sSPol(sol.get()); });
  EXPECT_EQ(quiet.result, c.expected);
  EXPECT_EQ(quiet.out, "");
  check.getDetail();
  auto r = record([&] { return check.sSPol(sol.get()); });
  EXPECT_EQ(r.result, c.expected);
  EXPECT_EQ(r.out, c.lines);
}

INSTANTIATE_TEST_SUITE_P(StructuralPropertiesPol, PolicySS, testing::ValuesIn(kSSCases));

TEST_P(PolicySSLine, BothFormsAlongOneLine) {
  const SSLineCase& c = GetParam();
  // A one-dimensional box of n states, so the single coordinate runs through the states in index
  // order.
  zelvaneBox states(1, std::vector<int>{static_cast<int>(c.actions.size())}.data());
  auto stationary = withActions(c.actions);
  // The same actions as a horizon of one step.
  auto timeDependent = withStepActions({c.actions});
  structuralPropertiesPol check(&states);
  check.getDetail();
  auto s = record([&] { return check.sSPolByDim(stationary.get(), 0); });
  EXPECT_EQ(s.result, c.stationary);
  EXPECT_EQ(s.out, c.stationaryLines);
  auto t = record([&] { return check.sSPolByDim(timeDependent.get(), 0); });
  EXPECT_EQ(t.result, c.timeDependent);
  EXPECT_EQ(t.out, c.timeDependentLines);
}

INSTANTIATE_TEST_SUITE_P(StructuralPropertiesPol, PolicySSLine,
                         testing::ValuesIn(kSSLineCases));

// Box 2 x 3 (index 3 x + y), actions 2 x - y: growing along coordinate 0,
// shrinking along coordinate 1. Each coordinate compares only its own
// neighbours; every pair is reported by its earlier state.
TEST(StructuralPropertiesPol, MonotonicityAlongEachCoordinate) {
  zelvaneBox states(2, std::vector<int>{2, 3}.data());
  // Actions by index: 0, -1, -2 for x = 0 and 2, 1, 0 for x = 1.
  auto sol = withActions({0, -1, -2, 2, 1, 0});
  structuralPropertiesPol check(&states);
  check.getDetail();
  auto dim0 = record([&] { return check.monotonicityPolByDim(sol.get(), 0); });
  EXPECT_EQ(dim0.result, 1);
  EXPECT_EQ(dim0.out,
            "#Breaking Decreasing Property in index: 0\n"
            "#Breaking Decreasing Property in index: 1\n"
            "#Breaking Decreasing Property in index: 2\n");
  auto dim1 = record([&] { return check.monotonicityPolByDim(sol.get(), 1); });
  EXPECT_EQ(dim1.result, -1);
  // Indices 2 and 5 end a run along coordinate 1, so no pair starts there.
  EXPECT_EQ(dim1.out,
            "#Breaking Increasing Property in index: 0\n"
            "#Breaking Increasing Property in index: 1\n"
            "#Breaking Increasing Property in index: 3\n"
            "#Breaking Increasing Property in index: 4\n");
}

// The flags run across steps; the check stops after the step that leaves
// both broken, without looking at later steps.
TEST(StructuralPropertiesPol, TimeDependentMonotonicityStopsAfterBrokenStep) {
  zelvaneInterval states(0, 2);
  // Step 0 breaks Decreasing at index 0 (0 < 1), step 1 breaks Increasing at index 1 (1 > 0); step
  // 2 would give more lines but is never read.
  auto sol = withStepActions({{0, 1, 1}, {1, 1, 0}, {5, 0, 5}});
  structuralPropertiesPol check(&states);
  check.getDetail();
  auto r = record([&] { return check.monotonicityPol(sol.get()); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "#Breaking Decreasing Property at step: 0 in index: 0\n"
            "#Breaking Increasing Property at step: 1 in index: 1\n");

  auto down = withStepActions({{2, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(record([&] { return check.monotonicityPol(down.get()); }).result, -1);
}

// The time-dependent check along a coordinate names the step that broke
// both properties with printf, even in quiet mode.
TEST(StructuralPropertiesPol, TimeDependentMonotonicityAlongCoordinateNamesTheStep) {
  zelvaneBox states(1, std::vector<int>{3}.data());
  structuralPropertiesPol check(&states);
  // Step 0 already breaks both properties, so the step line names step 0; no Breaking lines appear
  // without detail.
  auto first = withStepActions({{0, 1, 0}, {0, 0, 0}});
  auto quiet = record([&] { return check.monotonicityPolByDim(first.get(), 0); });
  EXPECT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.out,
            "Monotonicy by dim non stationary solution. First step on non validity 0 increasing indicator 0 decreasing indicator  0\n");

  check.getDetail();
  auto second = withStepActions({{0, 1, 1}, {1, 1, 0}, {9, 0, 9}});
  auto r = record([&] { return check.monotonicityPolByDim(second.get(), 0); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "#Breaking Decreasing Property at step: 0 in index: 0\n"
            "#Breaking Increasing Property at step: 1 in index: 1\n"
            "Monotonicy by dim non stationary solution. First step on non validity 1 increasing indicator 0 decreasing indicator  0\n");

  // A time-dependent solution where no step goes down yields 1.
  auto monotone = withStepActions({{0, 1, 1}, {0, 0, 2}});
  r = record([&] { return check.monotonicityPolByDim(monotone.get(), 0); });
  EXPECT_EQ(r.result, 1);
}

// The time-dependent (s,S) check returns false after the first step with a
// violation, and reports the step of each violation.
TEST(StructuralPropertiesPol, TimeDependentSSStopsAfterViolatingStep) {
  zelvaneInterval states(0, 3);
  // Step 0 is a valid pattern; step 1 has 3 at indices 1 and 2 after a 3, and step 2, which would
  // also fail, is never reported.
  auto sol = withStepActions({{3, 2, 1, 0}, {3, 3, 3, 0}, {3, 3, 0, 0}});
  structuralPropertiesPol check(&states);
  check.getDetail();
  auto r = record([&] { return check.sSPol(sol.get()); });
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.out,
            "#Breaking (s,S) Property at step: 1 in index: 1\n"
            "#Breaking (s,S) Property at step: 1 in index: 2\n");

  // The 9 in the last state is not examined, so this solution passes.
  auto fine = withStepActions({{3, 2, 1, 0}, {5, 4, 0, 9}});
  EXPECT_TRUE(record([&] { return check.sSPol(fine.get()); }).result);
}

// Along a coordinate the time-dependent (s,S) check goes through every line
// of every step, whatever it found before.
TEST(StructuralPropertiesPol, TimeDependentSSAlongCoordinateScansAllSteps) {
  zelvaneBox states(2, std::vector<int>{2, 2}.data());
  // On the 2 x 2 box (index 2 x + y), coordinate 1 pairs states 0, 1 and 2, 3: step 0 grows from 0
  // to 1 in the first pair, step 1 in the second, and both are reported. Along coordinate 0 the
  // pairs are 0, 2 and 1, 3, and only step 1's 0 to 1 in the second pair grows.
  auto sol = withStepActions({{0, 1, 0, 0}, {1, 0, 0, 1}});
  structuralPropertiesPol check(&states);
  check.getDetail();
  auto r = record([&] { return check.sSPolByDim(sol.get(), 1); });
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.out,
            "#Breaking (s,S) Property in index: 1 and 0 --causality2\n"
            "#Breaking (s,S) Property in index: 3 and 2 --causality2\n");
  auto along0 = record([&] { return check.sSPolByDim(sol.get(), 0); });
  EXPECT_FALSE(along0.result);
  EXPECT_EQ(along0.out, "#Breaking (s,S) Property in index: 3 and 1 --causality2\n");
}

// With no steps there is nothing to break: monotonicity gives 1, (s,S) true, and detail mode
// prints nothing.
TEST(StructuralPropertiesPol, HorizonZeroHoldsEveryShape) {
  zelvaneBox states(2, std::vector<int>{2, 2}.data());
  nonStationarySolutionMDP sol(0, 4);
  structuralPropertiesPol check(&states);
  check.getDetail();
  auto out = captureStdout([&] {
    EXPECT_EQ(check.monotonicityPol(&sol), 1);
    EXPECT_EQ(check.monotonicityPolByDim(&sol, 0), 1);
    EXPECT_TRUE(check.sSPol(&sol));
    EXPECT_TRUE(check.sSPolByDim(&sol, 0));
  });
  EXPECT_EQ(out, "");
}

// No threshold check exists: both forms only say so, without a line break,
// and return 0, even for a missing solution.
TEST(StructuralPropertiesPol, ThresholdOnlyWarns) {
  zelvaneInterval states(0, 1);
  structuralPropertiesPol check(&states);
  auto stationary = withActions({0, 1});
  auto timeDependent = withStepActions({{0, 1}});
  // Starting at -1 makes a returned 0 visible.
  int a = -1, b = -1, c = -1;
  auto out = captureStdout([&] {
    a = check.thresholdPol(stationary.get());
    b = check.thresholdPol(timeDependent.get());
    c = check.thresholdPol(static_cast<feedbackSolutionMDP*>(nullptr));
    // The bar marks where the last warning ends, showing no line break follows it.
    printf("|");
  });
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(out,
            "warning thresholdPol not implemented"
            "warning thresholdPol not implemented"
            "warning thresholdPol not implemented|");
}

namespace {

// Shared state sets, three states in a line and a 2 x 2 box, so the refusal lambdas need no
// captures.
zelvaneInterval gThree(0, 2);
zelvaneBox gBox(2, std::vector<int>{2, 2}.data());

// Returns a checker with detail switched on, so refusals are checked with lines enabled; they
// still must leave stdout empty.
structuralPropertiesPol detailed(zelvaneSet* states) {
  structuralPropertiesPol c(states);
  c.getDetail();
  return c;
}

// A refused check returns 0 (false for the (s,S) checks).
struct PolRefusalCase {
  const char* name;
  // bool results are cast to int so both kinds of check fit one table; false compares equal to 0.
  std::function<int()> check;
  std::string message;
};
void PrintTo(const PolRefusalCase& c, std::ostream* os) { *os << c.name; }

class PolRefusals : public testing::TestWithParam<PolRefusalCase> {};

// The messages name the method and the reason: a null solution, no action array, a time-dependent
// solution of 2 states against 3, a removed action table reported at step 0, and dimensions 5 and
// 2 against the valid range [0, 2) of the box.
const PolRefusalCase kPolRefusals[] = {
    {"null_stationary",
     [] { return static_cast<int>(detailed(&gThree).sSPol(static_cast<feedbackSolutionMDP*>(nullptr))); },
     "Error in structuralPropertiesPol::sSPol: no solution given. Nothing checked.\n"},
    {"no_action_array",
     [] {
       feedbackSolutionMDP sol;
       sol.setSize(3);
       return detailed(&gThree).monotonicityPol(&sol);
     },
     "Error in structuralPropertiesPol::monotonicityPol: the solution has no action array. Nothing checked.\n"},
    {"short_time_dependent",
     [] { return detailed(&gThree).monotonicityPol(withStepActions({{0, 1}}).get()); },
     "Error in structuralPropertiesPol::monotonicityPol: the solution covers 2 states, the state space has 3. Nothing checked.\n"},
    {"missing_action_table",
     [] {
       auto sol = withStepActions({{0, 1, 2}});
       sol->setAction(nullptr);
       return static_cast<int>(detailed(&gThree).sSPolByDim(sol.get(), 0));
     },
     "Error in structuralPropertiesPol::sSPolByDim: the solution has no action row for step 0. Nothing checked.\n"},
    {"dimension_outside",
     [] { return static_cast<int>(detailed(&gBox).sSPolByDim(withActions({0, 0, 0, 0}).get(), 5)); },
     "Error in structuralPropertiesPol::sSPolByDim: dimension 5 is outside [0, 2). Nothing checked.\n"},
    {"dimension_outside_time_dependent",
     [] { return detailed(&gBox).monotonicityPolByDim(withStepActions({{0, 1, 0, 1}}).get(), 2); },
     "Error in structuralPropertiesPol::monotonicityPolByDim: dimension 2 is outside [0, 2). Nothing checked.\n"},
};

}  // namespace

// A 0 here cannot be told from the monotonicity indicator for "neither"; only the stderr message
// shows the refusal.
TEST_P(PolRefusals, ReportOnStderrAndClaimNothing) {
  auto r = record(GetParam().check);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(StructuralPropertiesPol, PolRefusals,
                         testing::ValuesIn(kPolRefusals));
