/*
 * Checks the zelvaneSet base class in three roles: the elementary defaults that report on stderr
 * and leave states alone, the PRODUCT and UNION composites built from an array of member pointers,
 * and the free predicate walksInIndexOrder. Two local subclasses fill the protected fields
 * directly: bareSet overrides nothing, so every walk reaches the defaults, while evenSet walks on
 * its own but keeps the base index(), which finds a state by walking. The product tests trace the
 * mixed-radix order, last factor fastest, through nesting and decoding. The union tests show
 * cardinals adding up, the dimension count taken from the widest member, and stepping, decoding
 * and printing leaving buffers and output as they were.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "sets/setHelpers.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneSet.h"

namespace {

// Both default messages are reused below, because the searching index() produces them as it walks.
const char kFirstStateError[] =
    "Error: in zelvaneSet::firstState(): elementary sets must have their own method. Ignored.\n";
const char kNextStateError[] =
    "Error: in zelvaneSet::nextState(): elementary sets must have their own method. Ignored.\n";

// An elementary set that overrides nothing, with one coordinate and two
// states: every walking operation reaches the base-class defaults.
class bareSet : public zelvaneSet {
 public:
  // Cardinal 2 gives the searching index two states to look through; calloc zero-fills the scratch
  // buffer, which the default walk never changes.
  bareSet() {
    dimCount = 1;
    storedCardinal = 2;
    stateBuffer = static_cast<int*>(calloc(1, sizeof(int)));
  }
};

// The even numbers 0, 2, ..., 2(n-1): an elementary set with its own walk
// but no index of its own, so index() is the searching one.
class evenSet : public zelvaneSet {
 public:
  // The index k stands for the value 2k, so decodeState and the walk agree, while index() has to
  // search.
  explicit evenSet(int n) {
    dimCount = 1;
    storedCardinal = n;
    stateBuffer = static_cast<int*>(calloc(1, sizeof(int)));
  }
  bool isFinite() override { return true; }
  void firstState(int* s) override { s[0] = 0; }
  // After 2(n - 1) the walk wraps to 0: with n = 4, 6 + 2 = 8 is not below 8, so the next value is
  // 0.
  void nextState(int* s) override { s[0] = s[0] + 2 < 2 * storedCardinal ? s[0] + 2 : 0; }
  // decodeState does not reduce k modulo the cardinal.
  void decodeState(int k, int* s) override { s[0] = 2 * k; }
  bool isZero(int* s) override { return s[0] == 0; }
  void printState(FILE* f, int* s) override { fprintf(f, "<%d>", s[0]); }
  using zelvaneSet::printState;
};

}  // namespace

// ------------------------------------------------------------ base defaults

TEST(ZelvaneSetDefaults, EmptyElementarySet) {
  // A default-constructed set is elementary and empty, with no coordinates.
  zelvaneSet set;
  EXPECT_EQ(set.cardinal(), 0);
  EXPECT_EQ(set.totNbDims(), 0);
  EXPECT_TRUE(set.isSimple());
  EXPECT_FALSE(set.isUnion());
  EXPECT_FALSE(set.isProduct());
}

namespace {

// One row for each default that an elementary set is meant to override, with the stderr text and
// return value expected from it.
struct SetDefaultCase {
  const char* name;
  // Runs the operation on s and returns its result (0 for void ones).
  int (*call)(zelvaneSet&, int*);
  const char* error;
  int result;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const SetDefaultCase& c, std::ostream* os) { *os << c.name; }

class ZelvaneSetDefault : public testing::TestWithParam<SetDefaultCase> {};

}  // namespace

// Each operation an elementary set must provide reports on stderr, prints
// nothing on stdout, leaves the state unchanged and returns its neutral value.
TEST_P(ZelvaneSetDefault, ReportsOnStderrAndKeepsState) {
  const SetDefaultCase& c = GetParam();
  zelvaneSet set;
  // The set has no coordinates, so neither entry of s may change; two entries show that nothing is
  // written past the start.
  int s[2] = {4, 5};
  int result = -99;
  std::string out;
  // stdout is captured inside the stderr capture so that each stream is checked on its own.
  std::string err = captureStderr([&] { out = captureStdout([&] { result = c.call(set, s); }); });
  EXPECT_EQ(err, c.error);
  EXPECT_EQ(out, "");
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(s[1], 5);
}

// isFinite and isZero report an error but still return true; index returns -1, and its only report
// is the firstState one.
INSTANTIATE_TEST_SUITE_P(
    Elementary, ZelvaneSetDefault,
    testing::Values(
        SetDefaultCase{"isFinite", [](zelvaneSet& z, int*) { return int(z.isFinite()); },
                    "Error: in zelvaneSet::isFinite(): elementary sets must have their own method. True assumed.\n", 1},
        SetDefaultCase{"firstState", [](zelvaneSet& z, int* s) { z.firstState(s); return 0; }, kFirstStateError, 0},
        SetDefaultCase{"nextState", [](zelvaneSet& z, int* s) { z.nextState(s); return 0; }, kNextStateError, 0},
        SetDefaultCase{"decodeState", [](zelvaneSet& z, int* s) { z.decodeState(1, s); return 0; },
                    "Error: in zelvaneSet::decodeState(): elementary sets must have their own method. Ignored.\n", 0},
        SetDefaultCase{"isZero", [](zelvaneSet& z, int* s) { return int(z.isZero(s)); },
                    "Error: in zelvaneSet::isZero(): elementary sets must have their own method. Ignored.\n", 1},
        SetDefaultCase{"printState", [](zelvaneSet& z, int* s) { z.printState(stdout, s); return 0; },
                    "Error: in zelvaneSet::printState(): elementary sets must have their own method. Ignored.\n", 0},
        // Cardinal 0: the search only positions its buffer.
        SetDefaultCase{"index", [](zelvaneSet& z, int* s) { return z.index(s); }, kFirstStateError, -1}),
    [](const testing::TestParamInfo<SetDefaultCase>& info) { return std::string(info.param.name); });

TEST(ZelvaneSetDefaults, SearchingIndexReportsEveryStep) {
  bareSet set;
  int absent[1] = {5};
  int result = 0;
  // The value 5 is never met: the expected stderr holds the firstState report and then one
  // nextState report per state of the cardinal 2.
  std::string err = captureStderr([&] { result = set.index(absent); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, std::string(kFirstStateError) + kNextStateError + kNextStateError);

  // The (unchanged, zero-filled) scratch buffer matches a zero state at once.
  int zero[1] = {0};
  err = captureStderr([&] { result = set.index(zero); });
  // The zero state matches at index 0, yet the expected stderr still holds one nextState report
  // after the firstState one.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, std::string(kFirstStateError) + kNextStateError);
}

TEST(ZelvaneSetDefaults, SearchingIndexOfAnElementarySetWithItsOwnWalk) {
  evenSet set(4);
  for (int k = 0; k < 4; k++) {
    int s[1] = {2 * k};
    // The search walks from 0 in steps of 2, so the value 2k is found after k steps.
    EXPECT_EQ(set.index(s), k);
  }
  int odd[1] = {3};
  // The odd value is passed over for all four states, so the search gives -1.
  EXPECT_EQ(set.index(odd), -1);
  EXPECT_EQ(captureStdout([&] { set.enumerate(); }), "<0><2><4><6>");
  EXPECT_EQ(captureStdout([&] { set.test_index_decode(); }),
            "Idx 0 <0> -> 0\nIdx 1 <2> -> 1\nIdx 2 <4> -> 2\nIdx 3 <6> -> 3\n");
  // The index overload decodes 2 into the value 4 and prints it through the override.
  EXPECT_EQ(printedOn([&](FILE* f) { set.printState(f, 2); }), "<4>");
}

// ---------------------------------------------------------- the constructor

TEST(ZelvaneSetComposite, SimpleKindIsAnError) {
  zelvaneInterval a(0, 2);
  zelvaneSet* sets[] = {&a};
  std::string err = captureStderr([&] {
    // The SIMPLE kind is refused: the result is an empty elementary set with no coordinates.
    zelvaneSet bad(sets, 1, zelvaneSet::SIMPLE);
    EXPECT_TRUE(bad.isSimple());
    EXPECT_EQ(bad.cardinal(), 0);
    EXPECT_EQ(bad.totNbDims(), 0);
  });
  EXPECT_EQ(err, "Error: improper use of zelvaneSet constructor with SIMPLE type.\n");

  // A kind outside the three builds the same empty set, silently.
  err = captureStderr([&] {
    // An opType value outside SIMPLE, PRODUCT and UNION also gives an empty elementary set, but
    // with no message.
    zelvaneSet odd(sets, 1, static_cast<zelvaneSet::opType>(7));
    EXPECT_TRUE(odd.isSimple());
    EXPECT_EQ(odd.cardinal(), 0);
  });
  EXPECT_EQ(err, "");
}

TEST(ZelvaneSetComposite, OfZeroSets) {
  zelvaneSet product(nullptr, 0, zelvaneSet::PRODUCT);
  EXPECT_TRUE(product.isProduct());
  // An empty product has exactly one state, the empty tuple: cardinal 1, index 0, and enumerate
  // prints "()".
  EXPECT_EQ(product.cardinal(), 1);
  EXPECT_EQ(product.totNbDims(), 0);
  EXPECT_TRUE(product.isFinite());
  EXPECT_EQ(product.index(nullptr), 0);
  EXPECT_EQ(captureStdout([&] { product.enumerate(); }), "()");

  zelvaneSet uni(nullptr, 0, zelvaneSet::UNION);
  EXPECT_TRUE(uni.isUnion());
  // An empty union has no states, so enumerate prints nothing.
  EXPECT_EQ(uni.cardinal(), 0);
  EXPECT_EQ(uni.totNbDims(), 0);
  EXPECT_EQ(captureStdout([&] { uni.enumerate(); }), "");
}

// ------------------------------------------------------------------ products

TEST(ZelvaneSetProduct, TwoIntervals) {
  zelvaneInterval a(0, 1);
  zelvaneInterval b(0, 2);
  zelvaneSet* sets[] = {&a, &b};
  zelvaneSet p(sets, 2, zelvaneSet::PRODUCT);
  EXPECT_TRUE(p.isProduct());
  // Cardinals multiply, 2 * 3 = 6, and coordinate counts add up, 1 + 1 = 2.
  EXPECT_EQ(p.cardinal(), 6);
  EXPECT_EQ(p.totNbDims(), 2);
  state after;
  std::string err = captureStderr([&] {
    EXPECT_TRUE(p.isFinite());
    std::vector<state> seen = walk(p, &after);
    EXPECT_EQ(seen, (std::vector<state>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(p.index(seen[k].data()), k);
      EXPECT_EQ(p.isZero(seen[k].data()), k == 0);
    }
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(after, (state{0, 0}));
  state s{1, 0};
  // {1, 0} has index 1 * 3 + 0 = 3; decoding 5 gives 5 / 3 = 1 and 5 % 3 = 2, so {1, 2}.
  EXPECT_EQ(p.index(s.data()), 3);
  p.decodeState(5, s.data());
  EXPECT_EQ(s, (state{1, 2}));
}

TEST(ZelvaneSetProduct, BoxTimesInterval) {
  int sizes[] = {2, 2};
  zelvaneBox box(2, sizes);
  zelvaneInterval b(5, 6);
  zelvaneSet* sets[] = {&box, &b};
  zelvaneSet p(sets, 2, zelvaneSet::PRODUCT);
  EXPECT_EQ(p.totNbDims(), 3);
  // The box adds two coordinates and four states, and the interval adds one coordinate and two
  // states: 3 coordinates, 2 * 4 states... that is 4 * 2 = 8.
  EXPECT_EQ(p.cardinal(), 8);
  state s(3);
  p.decodeState(3, s.data());
  // Index 3 = 1 * 2 + 1: box index 1 is {0, 1}, interval index 1 is 6.
  EXPECT_EQ(s, (state{0, 1, 6}));
  EXPECT_EQ(p.index(s.data()), 3);

  // Each factor prints in its own form, and the product joins them with ';' inside one pair of
  // parentheses.
  EXPECT_EQ(captureStdout([&] { p.test_index_decode(); }),
            "Idx 0 ((   0,   0);    5) -> 0\n"
            "Idx 1 ((   0,   0);    6) -> 1\n"
            "Idx 2 ((   0,   1);    5) -> 2\n"
            "Idx 3 ((   0,   1);    6) -> 3\n"
            "Idx 4 ((   1,   0);    5) -> 4\n"
            "Idx 5 ((   1,   0);    6) -> 5\n"
            "Idx 6 ((   1,   1);    5) -> 6\n"
            "Idx 7 ((   1,   1);    6) -> 7\n");
  EXPECT_EQ(captureStdout([&] { p.enumerate(); }),
            "((   0,   0);    5)((   0,   0);    6)((   0,   1);    5)((   0,   1);    6)"
            "((   1,   0);    5)((   1,   0);    6)((   1,   1);    5)((   1,   1);    6)");
}

TEST(ZelvaneSetProduct, PrintsEachFactorInItsOwnForm) {
  zelvaneInterval a(0, 2);
  int sizes[] = {2, 2};
  zelvaneBox box(2, sizes);
  zelvaneSet* sets[] = {&a, &box};
  zelvaneSet p(sets, 2, zelvaneSet::PRODUCT);
  int s[] = {1, 0, 1};
  EXPECT_EQ(printedOn([&](FILE* f) { p.printState(f, s); }), "(    1;(   0,   1))");
  // Index 11 over 3 * 4 states: 11 / 4 = 2 gives the interval value 2, and 11 % 4 = 3 gives box
  // state {1, 1}.
  EXPECT_EQ(printedOn([&](FILE* f) { p.printState(f, 11); }), "(    2;(   1,   1))");
}

// Products nest: a product of products keeps the last factor fastest and
// decoding stays the inverse of encoding.
TEST(ZelvaneSetProduct, NestedProductsWalkInIndexOrder) {
  int lo[] = {1, 0};
  int hi[] = {2, 2};
  zelvaneBox box(2, lo, hi);
  zelvaneInterval a(-1, 0);
  zelvaneInterval b(3, 5);
  zelvaneSet* inner[] = {&a, &box};
  zelvaneSet left(inner, 2, zelvaneSet::PRODUCT);
  zelvaneSet* outer[] = {&left, &b};
  zelvaneSet p(outer, 2, zelvaneSet::PRODUCT);
  // The inner product has 2 * (2 * 3) = 12 states, and the outer one multiplies that by 3, giving
  // 36 states over 1 + 2 + 1 = 4 coordinates.
  ASSERT_EQ(p.cardinal(), 2 * 6 * 3);
  ASSERT_EQ(p.totNbDims(), 4);
  std::vector<state> seen = walk(p);
  for (int k = 0; k < p.cardinal(); k++) {
    EXPECT_EQ(p.index(seen[k].data()), k);
    state d(4);
    p.decodeState(k, d.data());
    EXPECT_EQ(d, seen[k]);
  }
  EXPECT_EQ(seen[1], (state{-1, 1, 0, 4}));
  EXPECT_EQ(seen[3], (state{-1, 1, 1, 3}));
  // 18 / 3 = 6 is the inner index: 6 / 6 = 1 gives a = 0 and box index 0 gives {1, 0}, while 18 %
  // 3 = 0 gives b = 3.
  EXPECT_EQ(seen[18], (state{0, 1, 0, 3}));
}

TEST(ZelvaneSetProduct, CardinalAndFiniteness) {
  zelvaneInterval a(0, 3);
  zelvaneInterval empty(2, 1);
  zelvaneSet* withEmpty[] = {&a, &empty};
  zelvaneSet p(withEmpty, 2, zelvaneSet::PRODUCT);
  // One empty factor with cardinal 0 makes the whole product empty.
  EXPECT_EQ(p.cardinal(), 0);
  // Decoding into an empty product has no digits to write.
  int s[2] = {8, 8};
  p.decodeState(1, s);
  EXPECT_EQ(s[0], 8);
  EXPECT_EQ(s[1], 8);

  int sizes[] = {2, -2};
  zelvaneBox unbounded(2, sizes);
  zelvaneSet* withInfinite[] = {&a, &unbounded};
  zelvaneSet q(withInfinite, 2, zelvaneSet::PRODUCT);
  // One infinite factor makes the product infinite, and one infinite member makes the union
  // infinite, whatever its place in the list.
  EXPECT_FALSE(q.isFinite());
  zelvaneSet* members[] = {&unbounded, &a};
  zelvaneSet u(members, 2, zelvaneSet::UNION);
  EXPECT_FALSE(u.isFinite());
}

// A default-constructed factor answers through the base-class messages.
TEST(ZelvaneSetProduct, ElementaryFactorWithoutMethodsReports) {
  zelvaneInterval a(0, 1);
  zelvaneSet bare;
  zelvaneSet* sets[] = {&a, &bare};
  zelvaneSet p(sets, 2, zelvaneSet::PRODUCT);
  // The bare factor has cardinal 0 and no coordinates, so the product has 2 * 0 = 0 states and 1 +
  // 0 = 1 coordinate.
  EXPECT_EQ(p.cardinal(), 0);
  EXPECT_EQ(p.totNbDims(), 1);
  int s[1] = {7};
  std::string err = captureStderr([&] { p.firstState(s); });
  // The interval factor still writes its first value, 0, and the bare factor adds only its report.
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(err, kFirstStateError);
}

// -------------------------------------------------------------------- unions

TEST(ZelvaneSetUnion, TwoIntervals) {
  zelvaneInterval a(0, 2);
  zelvaneInterval b(10, 11);
  zelvaneSet* sets[] = {&a, &b};
  zelvaneSet u(sets, 2, zelvaneSet::UNION);
  EXPECT_TRUE(u.isUnion());
  // Cardinals add up, 3 + 2 = 5, and enumerate lists the members in order.
  EXPECT_EQ(u.cardinal(), 5);
  EXPECT_EQ(u.totNbDims(), 1);
  EXPECT_TRUE(u.isFinite());
  EXPECT_EQ(captureStdout([&] { u.enumerate(); }), "    0    1    2   10   11");

  int s[1] = {42};
  u.firstState(s);
  EXPECT_EQ(s[0], 0);

  // No step, decoding or printing of union states: the buffer stays as it
  // is, nothing is printed, and only the first state has an index.
  std::string out;
  std::string err = captureStderr([&] {
    out = captureStdout([&] {
      u.nextState(s);
      EXPECT_EQ(s[0], 0);
      u.decodeState(3, s);
      EXPECT_EQ(s[0], 0);
      EXPECT_TRUE(u.isZero(s));
      // The stored first state is the only one index() finds; 10 belongs to the second member but
      // still gives -1.
      EXPECT_EQ(u.index(s), 0);
      int other[1] = {10};
      EXPECT_EQ(u.index(other), -1);
      u.printState(stdout, s);
      u.printState(stdout, 2);
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  // The by-dimension defaults apply to composites too.
  int idx = 5;
  out = captureStdout([&] { idx = u.nextStatebyDim(s, 0); });
  EXPECT_EQ(out, "Warning: Not implemented let the state unchanged and return the index");
  // The by-dimension defaults are left as they are: the index of the unchanged state, 0, and the
  // cardinal, 5.
  EXPECT_EQ(idx, 0);
  out = captureStdout([&] { idx = u.cardinalbyDim(0); });
  EXPECT_EQ(out, "Warning: Not implemented return the cardinal of the set");
  EXPECT_EQ(idx, 5);
}

TEST(ZelvaneSetUnion, DimensionIsTheLargestMembers) {
  zelvaneInterval a(3, 4);
  int sizes[] = {2, 2};
  zelvaneBox box(2, sizes);
  zelvaneSet* sets[] = {&a, &box};
  zelvaneSet u(sets, 2, zelvaneSet::UNION);
  // The union takes the box's two coordinates, not the sum; cardinals add up, 2 + 4 = 6.
  EXPECT_EQ(u.totNbDims(), 2);
  EXPECT_EQ(u.cardinal(), 6);
  // The first member fills its own coordinates only.
  int s[2] = {0, 0};
  u.firstState(s);
  EXPECT_EQ(s[0], 3);
  // The first state is interval a's first value, so it has index 0.
  EXPECT_EQ(u.index(s), 0);
  EXPECT_EQ(captureStdout([&] { u.enumerate(); }),
            "    3    4(   0,   0)(   0,   1)(   1,   0)(   1,   1)");
}

// ------------------------------------------------- walks in index order

TEST(ZelvaneSetOrder, WhichSetsWalkInIndexOrder) {
  zelvaneInterval a(0, 2);
  int sizes[] = {2, 3};
  zelvaneBox box(2, sizes);
  int open[] = {2, -2};
  zelvaneBox unbounded(2, open);
  zelvaneSet bare;
  evenSet even(3);
  zelvaneSet* pair[] = {&a, &box};
  zelvaneSet product(pair, 2, zelvaneSet::PRODUCT);
  zelvaneSet uni(pair, 2, zelvaneSet::UNION);
  zelvaneSet* nestedFactors[] = {&product, &a};
  zelvaneSet nested(nestedFactors, 2, zelvaneSet::PRODUCT);
  zelvaneSet* withUnion[] = {&a, &uni};
  zelvaneSet productOfUnion(withUnion, 2, zelvaneSet::PRODUCT);
  zelvaneSet* withInfinite[] = {&a, &unbounded};
  zelvaneSet productOfInfinite(withInfinite, 2, zelvaneSet::PRODUCT);

  // The expected answers: true for intervals, finite boxes and products of them, nested ones
  // included; false for a null pointer, an unbounded box, a default set, an elementary set that
  // searches for its index, a union, and products that contain a union or an unbounded factor.
  EXPECT_TRUE(walksInIndexOrder(&a));
  EXPECT_TRUE(walksInIndexOrder(&box));
  EXPECT_TRUE(walksInIndexOrder(&product));
  EXPECT_TRUE(walksInIndexOrder(&nested));
  EXPECT_FALSE(walksInIndexOrder(nullptr));
  EXPECT_FALSE(walksInIndexOrder(&unbounded));
  EXPECT_FALSE(walksInIndexOrder(&bare));
  EXPECT_FALSE(walksInIndexOrder(&even));
  EXPECT_FALSE(walksInIndexOrder(&uni));
  EXPECT_FALSE(walksInIndexOrder(&productOfUnion));
  EXPECT_FALSE(walksInIndexOrder(&productOfInfinite));
}
