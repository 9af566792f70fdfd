/*
 * These tests cover the monotonicity and convexity checks of structuralPropertiesVF on value
 * functions, run over the whole linear index range of a state set and along one coordinate of a
 * box. They use stationary solutions (withValues) and time-dependent ones (withStepValues, one
 * value row per step). Each check returns 1, -1 or 0 according to which of the two opposite
 * properties survived. Detail lines go to stdout only between getDetail() and avoidDetail(), and
 * record captures the result, stdout and stderr of one call. A final table of refusals pins down
 * the stderr message for each input a check cannot read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "structure/structuralPropertiesVF.h"
#include "structureFixtures.h"

using structureFixtures::record;
using structureFixtures::withStepValues;
using structureFixtures::withValues;

namespace {

// Every comparison with NaN is false, so no pair or triple that holds it counts as breaking either
// property.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values over the interval 0..n-1, with the expected indicators and detail
// lines of the global monotonicity and convexity checks.
struct LinearCase {
  const char* name;
  std::vector<double> values;
  // 1 when no value falls from one index to the next, -1 when values only fall, 0 when both kinds
  // of step occur.
  int monotone;
  // Expected stdout with detail on, one line per consecutive pair, in index order.
  std::string monotoneLines;
  // Same scale for the second difference v[i] - 2 v[i+1] + v[i+2]: 1 while none is negative, -1
  // while none is positive, 0 otherwise.
  int convex;
  std::string convexLines;
};
// Lets gtest name each instance by its case name.
void PrintTo(const LinearCase& c, std::ostream* os) { *os << c.name; }

// A fall (v[i] > v[i+1]) is what breaks the increasing property, so kInc lines appear for falling
// pairs; the index printed is the first state of the pair or triple.
const std::string kInc = "#In MonoticityVF Breaking Increasing Property in index ";
const std::string kDec = "#In MonoticityVF Breaking Decreasing Property in index ";
const std::string kCvx = "#In monotonicityCX: Breaking convexity Property in index ";
const std::string kCcv = "#In monotonicityCX: Breaking concavity Property in index ";

// Worked valley {4,1,0,1}: differences -3, -1, +1 give kInc 0, kInc 1, kDec 2 and result 0; second
// differences 4-2+0=2 and 1-0+1=2 are both positive, so two kCcv lines and result 1.
const LinearCase kLinearCases[] = {
    {"constant", {2, 2, 2}, 1, "", 1, ""},
    {"decreasing", {3, 2, 1}, -1, kInc + "0\n" + kInc + "1\n", 1, ""},
    {"linear_increase", {1, 2, 3}, 1, kDec + "0\n" + kDec + "1\n", 1, ""},
    {"peak", {0, 1, 0}, 0, kDec + "0\n" + kInc + "1\n", -1, kCvx + "0\n"},
    {"zigzag", {0, 1, 0, 1}, 0, kDec + "0\n" + kInc + "1\n" + kDec + "2\n", 0,
     kCvx + "0\n" + kCcv + "1\n"},
    {"valley", {4, 1, 0, 1}, 0, kInc + "0\n" + kInc + "1\n" + kDec + "2\n", 1,
     kCcv + "0\n" + kCcv + "1\n"},
    {"one_state", {5}, 1, "", 1, ""},
    {"two_states", {1, 0}, -1, kInc + "0\n", 1, ""},
    {"nan_breaks_nothing", {0, kNaN, 1}, 1, "", 1, ""},
};

class LinearChecks : public testing::TestWithParam<LinearCase> {};

}  // namespace

TEST_P(LinearChecks, IndicatorsAndDetailLines) {
  const LinearCase& c = GetParam();
  // Indices run from 0, so a state's linear index equals its position in c.values; one_state gives
  // the interval 0..0.
  zelvaneInterval states(0, static_cast<int>(c.values.size()) - 1);
  auto sol = withValues(c.values);
  // The checker keeps a pointer to states, so the interval must outlive it.
  structuralPropertiesVF check(&states);

  // These calls come before getDetail(): detail is off by default and must not change the results.
  auto quietMono = record([&] { return check.monotonicityVF(sol.get()); });
  auto quietCx = record([&] { return check.monotonicityCX(sol.get()); });
  EXPECT_EQ(quietMono.result, c.monotone);
  EXPECT_EQ(quietCx.result, c.convex);
  EXPECT_EQ(quietMono.out + quietCx.out, "");

  // The same calls must now return the same results and also write the expected lines.
  check.getDetail();
  auto mono = record([&] { return check.monotonicityVF(sol.get()); });
  auto cx = record([&] { return check.monotonicityCX(sol.get()); });
  EXPECT_EQ(mono.result, c.monotone);
  EXPECT_EQ(mono.out, c.monotoneLines);
  EXPECT_EQ(cx.result, c.convex);
  EXPECT_EQ(cx.out, c.convexLines);
  EXPECT_EQ(mono.err + cx.err, "");

  // After avoidDetail() the output is silent again.
  check.avoidDetail();
  EXPECT_EQ(record([&] { return check.monotonicityVF(sol.get()); }).out, "");
}

INSTANTIATE_TEST_SUITE_P(StructuralPropertiesVF, LinearChecks,
                         testing::ValuesIn(kLinearCases));

// The flags are kept across steps, and a step that leaves both broken ends
// the check: later steps are not examined.
TEST(StructuralPropertiesVF, TimeDependentMonotonicityStopsAfterBrokenStep) {
  zelvaneInterval states(0, 2);
  structuralPropertiesVF check(&states);
  check.getDetail();

  // Step 0 {0,1,0} breaks both properties, so step 1 {3,2,1}, which alone would give -1, prints
  // nothing.
  auto peakFirst = withStepValues({{0, 1, 0}, {3, 2, 1}});
  auto r = record([&] { return check.monotonicityVF(peakFirst.get()); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "#In MonoticityVF- Breaking Decreasing Property in index 0 and step 0\n"
            "#In MonoticityVF- Breaking Increasing Property in index 1 and step 0\n");

  // Step 0 breaks only decreasing (1 < 2), step 1 breaks only increasing at index 1, and together
  // they stop the scan before step 2 {9,0,9}.
  auto upThenDown = withStepValues({{1, 2, 2}, {2, 2, 1}, {9, 0, 9}});
  r = record([&] { return check.monotonicityVF(upThenDown.get()); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "#In MonoticityVF- Breaking Decreasing Property in index 0 and step 0\n"
            "#In MonoticityVF- Breaking Increasing Property in index 1 and step 1\n");

  auto down = withStepValues({{3, 2, 1}, {2, 2, 2}});
  // A falling step followed by a flat one keeps increasing broken and decreasing intact, giving
  // -1.
  EXPECT_EQ(record([&] { return check.monotonicityVF(down.get()); }).result, -1);
}

TEST(StructuralPropertiesVF, TimeDependentConvexityStopsWithEndLine) {
  zelvaneInterval states(0, 3);
  structuralPropertiesVF check(&states);
  check.getDetail();
  // Step 0 breaks both at indexes 0 and 1, so the scan ends there and writes the end line; step 1
  // is not reported.
  auto sol = withStepValues({{0, 1, 0, 1}, {0, 1, 0, 1}});
  auto r = record([&] { return check.monotonicityCX(sol.get()); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "#In monotonicityCX: Breaking convexity Property in index 0 and step 0\n"
            "#In monotonicityCX: Breaking concavity Property in index 1 and step 0\n"
            "#End monotonicityCX: indicateurCv 0 indicateurCx 0\n");

  // Step 0 gives second differences -2 and 1-0-5 = -4, both breaking convexity; the flat step 1
  // breaks nothing. Since concavity survives, no end line is written.
  auto concave = withStepValues({{0, 1, 0, -5}, {1, 1, 1, 1}});
  r = record([&] { return check.monotonicityCX(concave.get()); });
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.out,
            "#In monotonicityCX: Breaking convexity Property in index 0 and step 0\n"
            "#In monotonicityCX: Breaking convexity Property in index 1 and step 0\n");
}

TEST(StructuralPropertiesVF, HorizonZeroGivesOneEverywhere) {
  zelvaneBox states(2, std::vector<int>{2, 2}.data());
  // Zero steps over four states: there is no row to read, so nothing is examined.
  nonStationarySolutionMDP sol(0, 4);
  structuralPropertiesVF check(&states);
  check.getDetail();
  auto mono = record([&] { return check.monotonicityVF(&sol); });
  auto monoDim = record([&] { return check.monotonicityVFByDim(&sol, 1); });
  auto cx = record([&] { return check.monotonicityCX(&sol); });
  auto cxDim = record([&] { return check.monotonicityCXByDim(&sol, 1); });
  EXPECT_EQ(mono.result, 1);
  EXPECT_EQ(monoDim.result, 1);
  EXPECT_EQ(cx.result, 1);
  EXPECT_EQ(cxDim.result, 1);
  EXPECT_EQ(mono.out + monoDim.out + cx.out, "");
  // Only the time-dependent convexity check along a coordinate writes its summary line here, in
  // its "=" format.
  EXPECT_EQ(cxDim.out, "#End of monotonicityCX: indicateurCv=-1 indicateurCx=1\n");
}

// Box {1..2} x {5..7}: index 3 (x - 1) + (y - 5). The values increase
// along coordinate 0 and decrease along coordinate 1, so each coordinate
// only sees pairs that differ in it by one step.
TEST(StructuralPropertiesVF, MonotonicityAlongEachCoordinate) {
  // Index 3 (x - 1) + (y - 5): line x = 1 holds 0, -1, -2 and line x = 2 holds 10, 9, 8.
  std::vector<int> lo{1, 5}, hi{2, 7};
  zelvaneBox states(2, lo.data(), hi.data());
  auto sol = withValues({0, -1, -2, 10, 9, 8});
  structuralPropertiesVF check(&states);
  check.getDetail();

  // Along coordinate 0 every pair (i, i + 3) rises by 10, breaking decreasing only, so the result
  // is 1.
  auto dim0 = record([&] { return check.monotonicityVFByDim(sol.get(), 0); });
  EXPECT_EQ(dim0.result, 1);
  EXPECT_EQ(dim0.out,
            "#In MonoticityVFByDim: Breaking Decreasing Property in indexes 0 and 3\n"
            "#In MonoticityVFByDim: Breaking Decreasing Property in indexes 1 and 4\n"
            "#In MonoticityVFByDim: Breaking Decreasing Property in indexes 2 and 5\n");

  // Along coordinate 1 each step falls by 1 and the pairs never cross from one line to the next (2
  // and 3 are not compared).
  auto dim1 = record([&] { return check.monotonicityVFByDim(sol.get(), 1); });
  EXPECT_EQ(dim1.result, -1);
  EXPECT_EQ(dim1.out,
            "#In MonoticityVFByDim: Breaking Increasing Property in indexes 0 and 1\n"
            "#In MonoticityVFByDim: Breaking Increasing Property in indexes 1 and 2\n"
            "#In MonoticityVFByDim: Breaking Increasing Property in indexes 3 and 4\n"
            "#In MonoticityVFByDim: Breaking Increasing Property in indexes 4 and 5\n");

  check.avoidDetail();
  // The result is the same with detail off.
  auto quiet = record([&] { return check.monotonicityVFByDim(sol.get(), 1); });
  EXPECT_EQ(quiet.result, -1);
  EXPECT_EQ(quiet.out, "");
}

// Box 2 x 4: index 4 x + y. Along coordinate 1 the first line zigzags and
// the second grows like a square; along coordinate 0 lines hold two states,
// so no triple exists, yet the summary line is still written.
TEST(StructuralPropertiesVF, ConvexityAlongEachCoordinate) {
  zelvaneBox states(2, std::vector<int>{2, 4}.data());
  // Line x = 0 holds 0, 1, 0, 1 and line x = 1 holds 0, 1, 4, 9.
  auto sol = withValues({0, 1, 0, 1, 0, 1, 4, 9});
  structuralPropertiesVF check(&states);
  check.getDetail();

  // Triples are printed last index first. 0,1,0 gives -2 (convexity), 1,0,1 gives 2, and 0,1,4 and
  // 1,4,9 give 2 (concavity). The second line is still scanned after both properties broke, so
  // this check does not stop early.
  auto dim1 = record([&] { return check.monotonicityCXByDim(sol.get(), 1); });
  EXPECT_EQ(dim1.result, 0);
  EXPECT_EQ(dim1.out,
            "#In monotonicityCX: Breaking convexity Property in indexes 2 and 1 and 0\n"
            "#In monotonicityCX: Breaking concavity Property in indexes 3 and 2 and 1\n"
            "#In monotonicityCX: Breaking concavity Property in indexes 6 and 5 and 4\n"
            "#In monotonicityCX: Breaking concavity Property in indexes 7 and 6 and 5\n"
            "#End of monotonicityCX: indicateurCv 0 indicateurCx 0\n");

  auto dim0 = record([&] { return check.monotonicityCXByDim(sol.get(), 0); });
  EXPECT_EQ(dim0.result, 1);
  // With nothing broken the summary shows indicateurCv -1 and indicateurCx 1; a broken property
  // turns its flag to 0, as the other two summaries show.
  EXPECT_EQ(dim0.out, "#End of monotonicityCX: indicateurCv -1 indicateurCx 1\n");

  // Line x = 0: 0,3,4 gives -2 and 3,4,4 gives -1, both breaking convexity; the zero line breaks
  // nothing.
  auto concave = withValues({0, 3, 4, 4, 0, 0, 0, 0});
  auto c = record([&] { return check.monotonicityCXByDim(concave.get(), 1); });
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.out,
            "#In monotonicityCX: Breaking convexity Property in indexes 2 and 1 and 0\n"
            "#In monotonicityCX: Breaking convexity Property in indexes 3 and 2 and 1\n"
            "#End of monotonicityCX: indicateurCv -1 indicateurCx 0\n");
}

// The time-dependent pair check prints the values of the offending pair
// (the later state first for an increase) and stops after the step that
// broke both properties.
TEST(StructuralPropertiesVF, TimeDependentMonotonicityAlongCoordinate) {
  zelvaneBox states(2, std::vector<int>{2, 2}.data());
  // Index 2 x + y, so along coordinate 1 the pairs are (0,1) and (2,3).
  auto sol = withStepValues({{1, 0.5, 2, 2}, {0, 0, 1, 2.5}, {5, 0, 0, 0}});
  structuralPropertiesVF check(&states);
  check.getDetail();
  auto r = record([&] { return check.monotonicityVFByDim(sol.get(), 1); });
  EXPECT_EQ(r.result, 0);
  // Step 0 falls 1 to 0.5 in (0,1) and step 1 rises 1 to 2.5 in (2,3). The difference is the later
  // value minus the earlier, and step 2 is never reached.
  EXPECT_EQ(r.out,
            "##In MonoticityVFByDim: Breaking Increasing Property at step  0\n"
            "#--indexes 0 and 1 --values  1 and 0.5 --Difference=-0.5\n"
            "##In MonoticityVFByDim: Breaking Decreasing Property at step  1\n"
            "#--indexes 2 and 3 --values  2.5 and 1 --Difference=1.5\n");

  // Along coordinate 0 the pairs (0,2) and (1,3) rise in steps 0 and 1 and fall 5 to 0 in step 2,
  // so both properties break.
  auto along0 = record([&] { return check.monotonicityVFByDim(sol.get(), 0); });
  EXPECT_EQ(along0.result, 0);
}

// Every step is examined, and each line names its step.
TEST(StructuralPropertiesVF, TimeDependentConvexityAlongCoordinateScansAllSteps) {
  zelvaneBox states(1, std::vector<int>{3}.data());
  // Second differences -2, 2, -2: both properties break at step 1, yet step 2 is still reported.
  auto sol = withStepValues({{0, 1, 0}, {1, 0, 1}, {0, 1, 0}});
  structuralPropertiesVF check(&states);
  check.getDetail();
  auto r = record([&] { return check.monotonicityCXByDim(sol.get(), 0); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out,
            "#In monotonicityCX: Breaking convexity Property in indexes 2 and 1 and 0 at step 0\n"
            "#In monotonicityCX: Breaking concavity Property in indexes 2 and 1 and 0 at step 1\n"
            "#In monotonicityCX: Breaking convexity Property in indexes 2 and 1 and 0 at step 2\n"
            "#End of monotonicityCX: indicateurCv=0 indicateurCx=0\n");

  // 1-0+1 = 2 breaks concavity at step 0 and the flat step breaks nothing, so convexity holds.
  auto convex = withStepValues({{1, 0, 1}, {2, 2, 2}});
  r = record([&] { return check.monotonicityCXByDim(convex.get(), 0); });
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out,
            "#In monotonicityCX: Breaking concavity Property in indexes 2 and 1 and 0 at step 0\n"
            "#End of monotonicityCX: indicateurCv=0 indicateurCx=1\n");
}

// An interval has no walk by dimension: the walk stays on the zero-filled
// buffer, whose index (0 - 5) names no state. No value is read through it.
TEST(StructuralPropertiesVF, SetWithoutDimensionWalksReadsNoValueOutsideTheVector) {
  zelvaneInterval states(5, 7);
  // The values strictly fall, so the whole-range check would return -1; 1 here shows no pair of
  // them was compared.
  auto sol = withValues({3, 2, 1});
  structuralPropertiesVF check(&states);
  check.getDetail();
  auto mono = record([&] { return check.monotonicityVFByDim(sol.get(), 0); });
  auto cx = record([&] { return check.monotonicityCXByDim(sol.get(), 0); });
  EXPECT_EQ(mono.result, 1);
  EXPECT_EQ(cx.result, 1);
  EXPECT_EQ(mono.out.find("Breaking"), std::string::npos);
  EXPECT_EQ(mono.err + cx.err, "");
}

namespace {

struct RefusalCase {
  const char* name;
  // Builds its own checker and input, runs one check and returns the result.
  std::function<int()> check;
  // Exact text expected on stderr.
  std::string message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

// Three states, matching the three-value solutions in the cases below.
zelvaneInterval gThree(0, 2);
zelvaneBox gBox(2, std::vector<int>{2, 2}.data());
// The set that the infinite_state_space case expects to be refused as infinite or too large.
zelvaneBox gUnbounded(1, std::vector<int>{-2}.data());

// Returns a copy of a checker with detail turned on, so any detail output would show up on stdout
// if the check ran.
structuralPropertiesVF detailed(zelvaneSet* states) {
  structuralPropertiesVF c(states);
  c.getDetail();
  return c;
}

// withValues results are temporaries that live until the end of the full expression, so each
// solution outlives its check.
const RefusalCase kRefusals[] = {
    {"null_stationary",
     [] { return detailed(&gThree).monotonicityVF(static_cast<feedbackSolutionMDP*>(nullptr)); },
     "Error in structuralPropertiesVF::monotonicityVF: no solution given. Nothing checked.\n"},
    {"null_time_dependent",
     [] { return detailed(&gThree).monotonicityCXByDim(static_cast<nonStationarySolutionMDP*>(nullptr), 0); },
     "Error in structuralPropertiesVF::monotonicityCXByDim: no solution given. Nothing checked.\n"},
    {"no_state_space",
     [] { return detailed(nullptr).monotonicityCX(withValues({0, 1, 0}).get()); },
     "Error in structuralPropertiesVF::monotonicityCX: the checker has no state space. Nothing checked.\n"},
    {"infinite_state_space",
     [] { return detailed(&gUnbounded).monotonicityVF(withValues({0, 1, 0}).get()); },
     "Error in structuralPropertiesVF::monotonicityVF: the state space is infinite or exceeds the range of linear indices. Nothing checked.\n"},
    {"short_solution",
     [] { return detailed(&gThree).monotonicityCX(withValues({0, 1}).get()); },
     "Error in structuralPropertiesVF::monotonicityCX: the solution covers 2 states, the state space has 3. Nothing checked.\n"},
    {"no_value_array",
     [] {
       feedbackSolutionMDP sol;
       // Sized for three states but given no value array.
       sol.setSize(3);
       return detailed(&gThree).monotonicityVFByDim(&sol, 0);
     },
     "Error in structuralPropertiesVF::monotonicityVFByDim: the solution has no value array. Nothing checked.\n"},
    {"missing_step_row",
     [] {
       auto sol = withStepValues({{0, 1, 0}, {0, 1, 0}});
       // Only row 1 is cleared. Stdout must still stay empty, so rows are checked before step 0 is
       // scanned.
       sol->setValueAtStep(1, nullptr);
       return detailed(&gThree).monotonicityVF(sol.get());
     },
     "Error in structuralPropertiesVF::monotonicityVF: the solution has no value row for step 1. Nothing checked.\n"},
    {"empty_space_without_table",
     [] {
       zelvaneInterval empty(1, 0);
       // Two steps over an empty space, with the table then removed: the missing row for step 0 is
       // refused even though there are no states to scan.
       nonStationarySolutionMDP sol(2, 0);
       sol.setValue(nullptr);
       return detailed(&empty).monotonicityCX(&sol);
     },
     "Error in structuralPropertiesVF::monotonicityCX: the solution has no value row for step 0. Nothing checked.\n"},
    {"dimension_outside",
     [] { return detailed(&gBox).monotonicityCXByDim(withValues({0, 1, 2, 3}).get(), 2); },
     "Error in structuralPropertiesVF::monotonicityCXByDim: dimension 2 is outside [0, 2). Nothing checked.\n"},
    {"negative_dimension_time_dependent",
     [] { return detailed(&gBox).monotonicityVFByDim(withStepValues({{0, 1, 2, 3}}).get(), -1); },
     "Error in structuralPropertiesVF::monotonicityVFByDim: dimension -1 is outside [0, 2). Nothing checked.\n"},
};

}  // namespace

// A check that cannot read its input says why on stderr, writes nothing on
// stdout (not even the summary line) and claims no property.
TEST_P(Refusals, ReportOnStderrAndReturnZero) {
  // Runs the thunk under capture; a refusal must return 0 and write only the message.
  auto r = record(GetParam().check);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(StructuralPropertiesVF, Refusals,
                         testing::ValuesIn(kRefusals));
