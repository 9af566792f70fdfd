#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "sets/setHelpers.h"
#include "sets/zelvaneInterval.h"

TEST(ZelvaneInterval, WalkIndexAndDecodeAgree) {
  zelvaneInterval set(-1, 2);
  EXPECT_EQ(set.cardinal(), 4);
  EXPECT_EQ(set.totNbDims(), 1);
  EXPECT_TRUE(set.isSimple());
  EXPECT_FALSE(set.isUnion());
  EXPECT_FALSE(set.isProduct());

  int s[1] = {99};
  std::string err = captureStderr([&] {
    EXPECT_TRUE(set.isFinite());
    set.firstState(s);
    std::vector<int> walk;
    for (int k = 0; k < 4; k++) {
      walk.push_back(s[0]);
      EXPECT_EQ(set.index(s), k);
      EXPECT_EQ(set.isZero(s), k == 0);
      set.nextState(s);
    }
    EXPECT_EQ(walk, (std::vector<int>{-1, 0, 1, 2}));
  });
  EXPECT_EQ(err, "");
  // After the last value the walk is back at the first.
  EXPECT_EQ(s[0], -1);
  EXPECT_TRUE(set.isZero(s));

  set.decodeState(3, s);
  EXPECT_EQ(s[0], 2);
  // No range check: the index maps straight onto the value.
  set.decodeState(7, s);
  EXPECT_EQ(s[0], 6);
  EXPECT_EQ(set.index(s), 7);
}

TEST(ZelvaneInterval, EmptyWhenUpperBelowLower) {
  zelvaneInterval set(5, 3);
  EXPECT_EQ(set.cardinal(), 0);
  EXPECT_EQ(captureStdout([&] { set.enumerate(); }), "");
  // A one-value interval steps onto itself.
  zelvaneInterval single(4, 4);
  int s[1];
  single.firstState(s);
  single.nextState(s);
  EXPECT_EQ(s[0], 4);
  EXPECT_TRUE(single.isZero(s));
}

TEST(ZelvaneInterval, EnumerateAndPrintState) {
  zelvaneInterval set(-1, 1);
  EXPECT_EQ(captureStdout([&] { set.enumerate(); }), "   -1    0    1");

  int s[1] = {3};
  EXPECT_EQ(printedOn([&](FILE* f) { set.printState(f, s); }), "    3");
  // By index: decodes into the set's own buffer first.
  EXPECT_EQ(printedOn([&](FILE* f) { set.printState(f, 2); }), "    1");
  EXPECT_EQ(s[0], 3);
}

TEST(ZelvaneInterval, TestIndexDecodeListsEveryIndex) {
  zelvaneInterval set(10, 11);
  EXPECT_EQ(captureStdout([&] { set.test_index_decode(); }),
            "Idx 0    10 -> 0\n"
            "Idx 1    11 -> 1\n");
}

// The by-dimension walks are not defined for an interval: each prints the
// base-class warning on stdout (no newline), leaves the state alone and
// returns the state's index or the cardinal.
namespace {

struct IntervalByDimCase {
  const char* name;
  int (*call)(zelvaneSet&, int*);
  const char* warning;
  int result;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const IntervalByDimCase& c, std::ostream* os) { *os << c.name; }

class IntervalByDim : public testing::TestWithParam<IntervalByDimCase> {};

}  // namespace

TEST_P(IntervalByDim, WarnsAndKeepsState) {
  const IntervalByDimCase& c = GetParam();
  zelvaneInterval set(10, 14);
  int s[1] = {13};
  int result = 0;
  std::string err;
  std::string out = captureStdout([&] { err = captureStderr([&] { result = c.call(set, s); }); });
  EXPECT_EQ(out, c.warning);
  EXPECT_EQ(err, "");
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(s[0], 13);
}

INSTANTIATE_TEST_SUITE_P(
    AllSix, IntervalByDim,
    testing::Values(
        IntervalByDimCase{"nextStatebyDim", [](zelvaneSet& z, int* s) { return z.nextStatebyDim(s, 0); },
                  "Warning: Not implemented let the state unchanged and return the index", 3},
        IntervalByDimCase{"firstStatebyDim", [](zelvaneSet& z, int* s) { return z.firstStatebyDim(s, 0); },
                  "Warning: Not implemented remain in the same state", 3},
        IntervalByDimCase{"cardinalbyDim", [](zelvaneSet& z, int*) { return z.cardinalbyDim(0); },
                  "Warning: Not implemented return the cardinal of the set", 5},
        IntervalByDimCase{"nextStateOutDim", [](zelvaneSet& z, int* s) { return z.nextStateOutDim(s, 0); },
                  "Warning: Not implemented remain in the same state", 3},
        IntervalByDimCase{"firstStateOutDim", [](zelvaneSet& z, int* s) { return z.firstStateOutDim(s, 0); },
                  "Warning: Not implemented remain in the same state", 3},
        IntervalByDimCase{"cardinalOutDim", [](zelvaneSet& z, int*) { return z.cardinalOutDim(0); },
                  "Warning: Not implemented remain in the same state", 5}),
    [](const testing::TestParamInfo<IntervalByDimCase>& info) { return std::string(info.param.name); });
