/*
 * Checks zelvaneBox, a rectangular set of integer states built either from per-dimension sizes
 * (values from 0) or from lower and upper bounds, against its walk, linear index, decoding and
 * printing. The expected walk is lexicographic with the last coordinate fastest, so the index is
 * each coordinate's offset times the product of the later sizes, and decodeState inverts it modulo
 * the cardinal. Warnings and errors are compared verbatim through captureStderr and captureStdout,
 * while printState output is read back from a temporary stream by printedOn. Walks along one
 * dimension, or over all but one, are checked against the full index order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "sets/setHelpers.h"
#include "sets/zelvaneBox.h"

// Sizes {2, 3} give 2 * 3 = 6 states; index {1, 2} = 1 * 3 + 2 = 5, the last one.
TEST(ZelvaneBox, SizesWalkLexicographicallyLastDimensionFastest) {
  int sizes[] = {2, 3};
  zelvaneBox box(2, sizes);
  EXPECT_EQ(box.cardinal(), 6);
  EXPECT_EQ(box.totNbDims(), 2);
  EXPECT_TRUE(box.isSimple());
  state after;
  std::string err = captureStderr([&] {
    EXPECT_TRUE(box.isFinite());
    // The walk runs inside the stderr capture, so any report from firstState or nextState would
    // make err non-empty.
    std::vector<state> seen = walk(box, &after);
    EXPECT_EQ(seen, (std::vector<state>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(box.index(seen[k].data()), k);
      // The buffer starts at -7 so that a coordinate decodeState fails to write shows up as a
      // mismatch.
      state d(2, -7);
      box.decodeState(k, d.data());
      EXPECT_EQ(d, seen[k]);
      EXPECT_EQ(box.isZero(seen[k].data()), k == 0);
    }
  });
  EXPECT_EQ(err, "");
  // Six steps from the first state return to it: a full walk wraps around instead of stopping.
  EXPECT_EQ(after, (state{0, 0}));
  EXPECT_TRUE(box.isZero(after.data()));
}

TEST(ZelvaneBox, BoundsConstructor) {
  int lo[] = {1, 5};
  int hi[] = {2, 6};
  zelvaneBox box(2, lo, hi);
  EXPECT_EQ(box.cardinal(), 4);
  // Bounds [1..2] x [5..6] give 2 * 2 = 4 states; the walk and the index use offsets from the
  // lower bounds, so index 3 is {2, 6}.
  EXPECT_EQ(walk(box), (std::vector<state>{{1, 5}, {1, 6}, {2, 5}, {2, 6}}));
  state s(2);
  box.decodeState(0, s.data());
  EXPECT_EQ(s, (state{1, 5}));
  EXPECT_EQ(box.index(s.data()), 0);
  box.decodeState(3, s.data());
  EXPECT_EQ(s, (state{2, 6}));
  EXPECT_EQ(box.index(s.data()), 3);
}

TEST(ZelvaneBox, InvertedBoundsKeepTheLowerValue) {
  int lo[] = {0, 3};
  int hi[] = {1, 1};
  std::string out;
  std::string err = captureStderr([&] {
    out = captureStdout([&] {
      zelvaneBox box(2, lo, hi);
      // Dimension 0 keeps [0..1] and dimension 1 collapses to [3..3], so the cardinal is 2 * 1 =
      // 2.
      EXPECT_EQ(box.cardinal(), 2);
      EXPECT_EQ(box.cardinalbyDim(1), 1);
      EXPECT_EQ(walk(box), (std::vector<state>{{0, 3}, {1, 3}}));
    });
  });
  // The warning goes to stderr only, and it names the dimension by its zero-based number.
  EXPECT_EQ(err, "Warning in zelvaneBox(): lower value '3' larger than upper value '1' in dimension #1. Interval [3..3] assumed.\n");
  EXPECT_EQ(out, "");

  int lo1[] = {3};
  int hi1[] = {1};
  err = captureStderr([&] {
    zelvaneBox box(1, lo1, hi1);
    EXPECT_EQ(box.cardinal(), 1);
  });
  EXPECT_EQ(err, "Warning in zelvaneBox(): lower value '3' larger than upper value '1' in dimension #0. Interval [3..3] assumed.\n");
}

TEST(ZelvaneBox, UnboundedDimension) {
  int sizes[] = {3, -2};
  zelvaneBox bySize(2, sizes);
  // A negative size makes that dimension unbounded, and the cardinal of the whole box is then
  // expected to be -2 whatever the other sizes are.
  EXPECT_EQ(bySize.cardinal(), -2);
  EXPECT_FALSE(bySize.isFinite());

  int lo[] = {-2, 0};
  int hi[] = {-2, 4};
  // Here the unbounded dimension comes from the bounds of dimension 0, and the box again reports
  // -2.
  zelvaneBox byBounds(2, lo, hi);
  EXPECT_EQ(byBounds.cardinal(), -2);
  EXPECT_FALSE(byBounds.isFinite());

  // No walking rule exists along an unbounded dimension: the first state is
  // still defined, stepping reports and keeps the state, index says -1.
  state s(2, 9);
  bySize.firstState(s.data());
  EXPECT_EQ(s, (state{0, 0}));
  EXPECT_TRUE(bySize.isZero(s.data()));
  std::string err = captureStderr([&] {
    bySize.nextState(s.data());
    EXPECT_EQ(bySize.index(s.data()), -1);
  });
  // The capture holds two identical error lines from the nextState and index calls, and the state
  // is still the first one.
  EXPECT_EQ(s, (state{0, 0}));
  EXPECT_EQ(err,
            "Error in zelvaneBox: walking a box with an unbounded dimension is not defined; state unchanged.\n"
            "Error in zelvaneBox: walking a box with an unbounded dimension is not defined; state unchanged.\n");
}

TEST(ZelvaneBox, DecodeReducesModuloTheCardinal) {
  int sizes[] = {2, 3};
  zelvaneBox box(2, sizes);
  state s(2);
  // Index 4 in sizes {2, 3}: 4 / 3 = 1 and 4 % 3 = 1, giving {1, 1}.
  box.decodeState(4, s.data());
  EXPECT_EQ(s, (state{1, 1}));
  // 10 reduces modulo the cardinal 6 to 4, so the result is the same as for index 4.
  box.decodeState(6 + 4, s.data());
  EXPECT_EQ(s, (state{1, 1}));
  // Negative indices count back from the end.
  box.decodeState(-1, s.data());
  // -1 maps to 6 - 1 = 5 = {1, 2}, and -6 maps to 0.
  EXPECT_EQ(s, (state{1, 2}));
  box.decodeState(-6, s.data());
  EXPECT_EQ(s, (state{0, 0}));

  // A box without states leaves the buffer alone.
  int empty[] = {2, 0};
  // A zero size gives cardinal 0, and decodeState then writes nothing, not even the first
  // coordinate.
  zelvaneBox none(2, empty);
  EXPECT_EQ(none.cardinal(), 0);
  state t{7, 7};
  none.decodeState(1, t.data());
  EXPECT_EQ(t, (state{7, 7}));
}

TEST(ZelvaneBox, PrintStateEnumerateAndSelfTest) {
  int lo[] = {2, -1};
  int hi[] = {3, 5};
  zelvaneBox box(2, lo, hi);
  int s[] = {2, 5};
  // Each coordinate is padded to four characters, separated by commas and wrapped in parentheses.
  EXPECT_EQ(printedOn([&](FILE* f) { box.printState(f, s); }), "(   2,   5)");
  // Bounds {2, -1}..{3, 5} give sizes 2 and 7; index 7 gives 7 / 7 = 1, so 2 + 1 = 3, and 7 % 7 =
  // 0, so -1 + 0 = -1.
  EXPECT_EQ(printedOn([&](FILE* f) { box.printState(f, 7); }), "(   3,  -1)");

  int one[] = {3};
  zelvaneBox line(1, one);
  int t[] = {1234};
  // A value wider than the padding is printed in full, not cut.
  EXPECT_EQ(printedOn([&](FILE* f) { line.printState(f, t); }), "( 1234)");

  int sizes[] = {2, 2};
  zelvaneBox square(2, sizes);
  // enumerate writes every state in walking order on stdout with no separator between them.
  EXPECT_EQ(captureStdout([&] { square.enumerate(); }), "(   0,   0)(   0,   1)(   1,   0)(   1,   1)");
  EXPECT_EQ(captureStdout([&] { square.test_index_decode(); }),
            "Idx 0 (   0,   0) -> 0\n"
            "Idx 1 (   0,   1) -> 1\n"
            "Idx 2 (   1,   0) -> 2\n"
            "Idx 3 (   1,   1) -> 3\n");
}

TEST(ZelvaneBox, WalkAlongOneDimension) {
  int lo[] = {0, 3, 0};
  int hi[] = {1, 5, 1};
  zelvaneBox box(3, lo, hi);
  EXPECT_EQ(box.cardinalbyDim(1), 3);
  state s{1, 9, 0};
  // firstStatebyDim resets only coordinate 1 to its lower bound 3 and returns the new state's
  // index: sizes 2, 3, 2 give 1 * 6 + 0 * 2 + 0 = 6.
  int first = box.firstStatebyDim(s.data(), 1);
  EXPECT_EQ(first, box.index(s.data()));
  EXPECT_EQ(s, (state{1, 3, 0}));
  std::vector<int> values;
  for (int k = 0; k < 4; k++) {
    values.push_back(s[1]);
    int idx = box.nextStatebyDim(s.data(), 1);
    // nextStatebyDim steps coordinate 1 only, wrapping from 5 back to 3, and returns the index of
    // the state it reached.
    EXPECT_EQ(idx, box.index(s.data()));
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[2], 0);
  }
  EXPECT_EQ(values, (std::vector<int>{3, 4, 5, 3}));
  // The wrap tests equality with the upper bound, so a value beyond it
  // keeps climbing.
  s = {0, 6, 0};
  box.nextStatebyDim(s.data(), 1);
  // 6 is not equal to the upper bound 5, so it is incremented to 7 instead of wrapping.
  EXPECT_EQ(s[1], 7);
}

TEST(ZelvaneBox, WalkOutsideOneDimension) {
  int cube[] = {2, 2, 2};
  zelvaneBox box(3, cube);
  state s{0, 1, 1};
  int next = box.nextStateOutDim(s.data(), 1);
  EXPECT_EQ(next, box.index(s.data()));
  // Dimension 1 stays fixed; dimension 2 wraps from 1 to 0 and carries into dimension 0, which
  // goes from 0 to 1.
  EXPECT_EQ(s, (state{1, 1, 0}));
  s = {1, 1, 1};
  box.nextStateOutDim(s.data(), 1);
  // Both free coordinates are at their last value, so both wrap to 0 and the walk starts again.
  EXPECT_EQ(s, (state{0, 1, 0}));

  int sizes[] = {2, 3, 4};
  zelvaneBox big(3, sizes);
  // Leaving out the size-3 dimension gives 2 * 4 = 8 combinations; leaving out the size-2
  // dimension gives 3 * 4 = 12.
  EXPECT_EQ(big.cardinalOutDim(1), 8);
  EXPECT_EQ(big.cardinalOutDim(0), 12);
  // The walk over dimensions 0 and 2 visits every combination in walking
  // order and never touches dimension 1.
  for (int d = 0; d < 3; d++) {
    state t{1, 2, 3};
    const int fixed = t[d];
    // The fixed coordinate keeps its value from t while the others restart at their first values.
    big.firstStateOutDim(t.data(), d);
    std::vector<int> indices;
    std::vector<int> expected;
    for (int k = 0; k < 24; k++) {
      state u(3);
      big.decodeState(k, u.data());
      // The expected order is the full decode order filtered to the states that share the fixed
      // value.
      if (u[d] == fixed) expected.push_back(k);
    }
    for (int k = 0; k < big.cardinalOutDim(d); k++) {
      EXPECT_EQ(t[d], fixed);
      indices.push_back(big.index(t.data()));
      big.nextStateOutDim(t.data(), d);
    }
    EXPECT_EQ(indices, expected) << "dimension " << d;
    // After cardinalOutDim steps the walk is back at the smallest index with that fixed value.
    EXPECT_EQ(big.index(t.data()), expected.front()) << "wraps to the first combination";
  }

  // With a single dimension there is nothing else to walk.
  int one[] = {4};
  zelvaneBox line(1, one);
  int u[] = {2};
  // With no other dimension the state is left as it is, and the returned value is its index, 2.
  EXPECT_EQ(line.nextStateOutDim(u, 0), 2);
  EXPECT_EQ(u[0], 2);
  EXPECT_EQ(line.cardinalOutDim(0), 1);
}

TEST(ZelvaneBox, CardinalBeyondTheIndexRangeIsReported) {
  int sizes[] = {65536, 65536};
  std::string err = captureStderr([&] {
    zelvaneBox box(2, sizes);
    // 65536 * 65536 = 4294967296 still fits in the long cardinal, but the warning reports that it
    // goes beyond the largest int index, 2147483647.
    EXPECT_EQ(box.cardinal(), 4294967296L);
  });
  EXPECT_EQ(err, "Warning in zelvaneBox(): cardinal 4294967296 exceeds the largest linear index (2147483647); states beyond it cannot be indexed.\n");
}
