/*
 * Tests genericMDP through testModel: the three constructor forms and their size checks, exact
 * matching of the "min" rule, replacing and deleting per-action transition matrices and the
 * reward, the text dump of writeMDP, and cost_perStage, which builds a states-by-actions reward
 * matrix from per-action transition and reward matrices. cost_perStage is checked against
 * literalCostPerStage, a plain walk over every (action, origin, destination) triple, on hand-built
 * and seeded random models. It is also checked against the model's own plain path, reached by
 * copying the same entries into otherMatrix. Several tests capture stdout or stderr to compare
 * messages exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/genericMDP.h"
#include "mdp/testModel.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneSet.h"

namespace {

// Same storage, another type: the model must then read it through getEntry
// only, which is the plain walk the fast path has to reproduce.
class otherMatrix : public sparseMatrix {
 public:
  using sparseMatrix::sparseMatrix;
};

using entry = std::pair<int, double>;
using rowEntries = std::vector<entry>;

// Compares raw bytes, so 0.0 and -0.0 differ and two NaNs match only when their bits are
// identical.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Bit for bit, except that any NaN matches any NaN: which of two meeting
// NaNs survives an addition is the compiler's choice of operand order, so
// code compiled apart (this test's own walk) may keep the other one.
bool sameValue(double a, double b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

// Snapshots each row as stored, position by position, through getCol and getEntryByCol, so
// duplicate columns and stored zeros appear as separate entries in storage order rather than
// summed.
std::vector<rowEntries> rowsOf(sparseMatrix& m) {
  std::vector<rowEntries> rows(static_cast<size_t>(m.origSize));
  for (int i = 0; i < m.origSize; i++)
    for (int k = 0; k < m.getNbElts(i); k++) rows[i].emplace_back(m.getCol(i, k), m.getEntryByCol(i, k));
  return rows;
}

// Position by position, bit for bit (NaN and signed zeros included).
void expectSameRows(const std::vector<rowEntries>& got, const std::vector<rowEntries>& want,
                    const std::string& what, bool (*same)(double, double) = sameValue) {
  // ASSERT rather than EXPECT on sizes, so a length mismatch leaves this helper before the inner
  // loops index past the shorter vector.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].size(), want[i].size()) << what << " row " << i;
    for (size_t k = 0; k < got[i].size(); k++) {
      EXPECT_EQ(got[i][k].first, want[i][k].first) << what << " row " << i << " pos " << k;
      EXPECT_TRUE(same(got[i][k].second, want[i][k].second))
          << what << " row " << i << " pos " << k << ": " << got[i][k].second << " vs "
          << want[i][k].second;
    }
  }
}

// The one-stage reward matrix as the literal |A| x |S| x |S| walk builds
// it: the entries each row receives, in the order it receives them.
std::vector<rowEntries> literalCostPerStage(zelvaneSet* S, zelvaneSet* A,
                                            const std::vector<sparseMatrix*>& P,
                                            const std::vector<sparseMatrix*>& R) {
  // One row per state index; each row gets one entry per action, in the action space's walk order,
  // even when the sum is zero.
  std::vector<rowEntries> rows(static_cast<size_t>(S->cardinal()));
  std::vector<int> act(A->totNbDims() + 1, 0);
  std::vector<int> orig(S->totNbDims() + 1, 0);
  std::vector<int> dest(S->totNbDims() + 1, 0);
  A->firstState(act.data());
  // firstState/nextState step through the set's members and index maps the current one to its
  // linear index, so rows and columns follow index() even for spaces whose walk is not in index
  // order.
  for (long j = 0; j < A->cardinal(); j++) {
    int a = A->index(act.data());
    S->firstState(orig.data());
    for (long i = 0; i < S->cardinal(); i++) {
      int s = S->index(orig.data());
      // Summing from +0.0 in destination walk order is the order the fast path must match:
      // floating addition is not associative, and with NaNs another order may keep a different
      // NaN.
      double sum = 0.0;
      S->firstState(dest.data());
      for (long k = 0; k < S->cardinal(); k++) {
        int d = S->index(dest.data());
        // getEntry is read for every cell, absent ones included, so an infinite reward over an
        // absent transition still contributes NaN; R.at and P.at throw std::out_of_range when
        // fewer matrices than actions are given.
        sum += R.at(a)->getEntry(s, d) * P.at(a)->getEntry(s, d);
        S->nextState(dest.data());
      }
      rows.at(s).emplace_back(a, sum);
      S->nextState(orig.data());
    }
    A->nextState(act.data());
  }
  return rows;
}

// A tiny model: two states in a 1x2 box (two coordinates), two actions.
struct tinyModel {
  // Declared before states so it is initialised first: members are built in declaration order and
  // states reads sizes.
  int sizes[2] = {1, 2};
  // Sizes 1 and 2 give 1 × 2 = 2 states, matching the two-row matrices below and the header's
  // state space size.
  zelvaneBox states{2, sizes};
  // Actions 0 and 1, so every per-action vector needs at least two matrices.
  zelvaneInterval actions{0, 1};
  sparseMatrix stay{2};
  sparseMatrix swap{2};
  // States by actions, printed by writeMDP as one row per state.
  sparseMatrix reward{2, 2};
  tinyModel() {
    stay.setEntry(0, 0, 0.5);
    stay.setEntry(0, 1, 0.5);
    stay.setEntry(1, 1, 1.0);
    swap.setEntry(0, 1, 1.0);
    // Both entries for cell (1, 0) are stored: getEntry(1, 0) reads their sum 0.25 + 0.75 = 1.0
    // while getNbElts(1) counts 2.
    swap.setEntry(1, 0, 0.25);
    swap.setEntry(1, 0, 0.75);
    reward.setEntry(0, 0, 1.0);
    reward.setEntry(0, 1, 2.0);
    reward.setEntry(1, 0, -3.0);
    reward.setEntry(1, 1, 0.5);
  }
  // Pointers in action order: index 0 is stay, index 1 is swap.
  std::vector<sparseMatrix*> trans() { return {&stay, &swap}; }
};

// The dump's fixed opening for tinyModel, shared by the writeMDP tests.
const char kHeader[] =
    "#############################################\n"
    "write MDP\n"
    "MDP type (discrete,continuous): discrete \n"
    "MDP rule (min,max): min \n"
    "#############################################\n"
    "State space size: 2\n"
    "Action space size: 2\n"
    "State  dimension: 2\n"
    "Action dimension: 1\n"
    "#############################################\n"
    "Transition matrix per action:\n";

}  // namespace

// ---------------------------------------------------------- construction

TEST(GenericMDP, ThreeConstructorForms) {
  tinyModel t;
  // Form 1 takes only the reward; the transition vector then holds one null slot per action.
  testModel bare("discrete", "min", &t.states, &t.actions, &t.reward);
  EXPECT_EQ(bare.getStateSpace(), &t.states);
  EXPECT_EQ(bare.getActionSpace(), &t.actions);
  EXPECT_EQ(bare.getReward(), &t.reward);
  EXPECT_EQ(bare.getTransitions(), (std::vector<sparseMatrix*>{nullptr, nullptr}));

  // Extra matrices are ignored.
  sparseMatrix extra(2);
  std::vector<sparseMatrix*> three = {&t.stay, &t.swap, &extra};
  // Form 2 keeps only as many matrices as there are actions, here the first two.
  testModel given("discrete", "min", &t.states, &t.actions, three, &t.reward);
  EXPECT_EQ(given.getTransitions(), t.trans());
  EXPECT_EQ(given.getReward(), &t.reward);

  // Form 3 computes the reward from per-action reward matrices, which it
  // only reads.
  sparseMatrix r0(2);
  sparseMatrix r1(2);
  r0.setEntry(0, 0, 4.0);
  r0.setEntry(0, 1, 8.0);
  r1.setEntry(1, 0, 2.0);
  std::vector<sparseMatrix*> rewards = {&r0, &r1, &extra};
  // Worked: row 0, action 0 is r0(0,0)·stay(0,0) + r0(0,1)·stay(0,1) = 4·0.5 + 8·0.5 = 6; row 1,
  // action 1 is r1(1,0)·swap(1,0) = 2·1.0 = 2, swap(1,0) being the summed duplicate; the other two
  // pairs have no nonzero product and still get a 0.0 entry.
  testModel computed("discrete", "min", &t.states, &t.actions, three, rewards);
  ASSERT_NE(computed.getReward(), nullptr);
  EXPECT_NE(computed.getReward(), &r0);
  std::vector<rowEntries> rows = rowsOf(*computed.getReward());
  expectSameRows(rows, {{{0, 4.0 * 0.5 + 8.0 * 0.5}, {1, 0.0}}, {{0, 0.0}, {1, 2.0}}}, "form 3");
  // The computation left r0's row 0 with both its stored entries.
  EXPECT_EQ(r0.getNbElts(0), 2);
  // clearRew deletes the computed reward, as ClearRewDeletesTheReward shows.
  computed.clearRew();
}

// Each form throws std::out_of_range when a vector has fewer matrices than the two actions; form 3
// checks both its transition and its reward vector.
TEST(GenericMDP, TooFewMatricesThrowOutOfRange) {
  tinyModel t;
  std::vector<sparseMatrix*> one = {&t.stay};
  std::vector<sparseMatrix*> two = t.trans();
  EXPECT_THROW(testModel("discrete", "min", &t.states, &t.actions, one, &t.reward), std::out_of_range);
  EXPECT_THROW(testModel("discrete", "min", &t.states, &t.actions, one, two), std::out_of_range);
  EXPECT_THROW(testModel("discrete", "min", &t.states, &t.actions, two, one), std::out_of_range);
  EXPECT_THROW(testModel("discrete", "min", &t.states, &t.actions, std::vector<sparseMatrix*>{}, &t.reward),
               std::out_of_range);
}

// Only the exact string "min" minimises: another case, a trailing space, the empty string or a
// longer word all leave minimises() false.
TEST(GenericMDP, OnlyTheExactRuleMinMinimises) {
  tinyModel t;
  const std::vector<std::pair<std::string, bool>> rules = {
      {"min", true}, {"max", false}, {"Min", false}, {"MIN", false}, {"min ", false}, {"", false}, {"minimum", false}};
  for (const auto& r : rules) {
    testModel m("discrete", r.first, &t.states, &t.actions, &t.reward);
    EXPECT_EQ(m.minimises(), r.second) << "rule '" << r.first << "'";
  }
}

// ------------------------------------------------- replacing and deleting

TEST(GenericMDP, AddMatrixReplacesWithoutDeleting) {
  tinyModel t;
  testModel m("discrete", "min", &t.states, &t.actions, &t.reward);
  // Slot 1 is filled twice; slot 0 stays null from form 1.
  m.addMatrix(1, &t.swap);
  m.addMatrix(1, &t.stay);
  EXPECT_EQ(m.getTransitions(), (std::vector<sparseMatrix*>{nullptr, &t.stay}));
  // The replaced matrix is alive and untouched.
  EXPECT_EQ(t.swap.getEntry(1, 0), 1.0);
  EXPECT_EQ(t.swap.getNbElts(1), 2);
  // Valid slots run from 0 to the number of actions minus one; 2 and -1 both throw.
  EXPECT_THROW(m.addMatrix(2, &t.stay), std::out_of_range);
  EXPECT_THROW(m.addMatrix(-1, &t.stay), std::out_of_range);
}

TEST(GenericMDP, DeleMatrixDeletesAndEmptiesTheSlot) {
  tinyModel t;
  testModel m("discrete", "min", &t.states, &t.actions, &t.reward);
  // Must come from new, because deleMatrix deletes what the slot holds.
  m.addMatrix(0, new sparseMatrix(2));
  m.deleMatrix(0);
  EXPECT_EQ(m.getTransitions()[0], nullptr);
  m.deleMatrix(0);  // a null slot is left as is
  // Slot 1 was null from the start, so this too changes nothing.
  m.deleMatrix(1);
  EXPECT_EQ(m.getTransitions(), (std::vector<sparseMatrix*>{nullptr, nullptr}));
  EXPECT_THROW(m.deleMatrix(2), std::out_of_range);
  EXPECT_THROW(m.deleMatrix(-1), std::out_of_range);
}

TEST(GenericMDP, ClearRewDeletesTheReward) {
  tinyModel t;
  // Must come from new, because clearRew deletes it.
  testModel m("discrete", "min", &t.states, &t.actions, new sparseMatrix(2, 2));
  m.clearRew();
  EXPECT_EQ(m.getReward(), nullptr);
  // A second clearRew on the null reward leaves it null.
  m.clearRew();
  EXPECT_EQ(m.getReward(), nullptr);
}

// ---------------------------------------------------------------- writeMDP

TEST(GenericMDP, WriteMDPLayout) {
  tinyModel t;
  testModel m("discrete", "min", &t.states, &t.actions, t.trans(), &t.reward);
  std::string err;
  // Stdout is captured around the stderr capture, so one run of writeMDP yields both streams.
  std::string out = captureStdout([&] { err = captureStderr([&] { m.writeMDP(); }); });
  // Each matrix is printed dense with six decimals and a tab after every cell; swap's row 1 shows
  // 1.000000, the sum of its two stored entries.
  EXPECT_EQ(out, std::string(kHeader) +
                     "action: 0\n"
                     "0.500000\t0.500000\t\n"
                     "0.000000\t1.000000\t\n"
                     "action: 1\n"
                     "0.000000\t1.000000\t\n"
                     "1.000000\t0.000000\t\n"
                     "#############################################\n"
                     "Reward Matrix (state,action):\n"
                     "1.000000\t2.000000\t\n"
                     "-3.000000\t0.500000\t\n"
                     "#############################################\n"
                     "#############################################\n");
  EXPECT_EQ(err, "");
}

TEST(GenericMDP, WriteMDPStopsAtTheFirstEmptySlot) {
  tinyModel t;
  testModel m("discrete", "min", &t.states, &t.actions, &t.reward);
  // With every slot null the dump prints the header and action 0, then an error line on stdout,
  // and stops with no later action and no reward section.
  EXPECT_EQ(captureStdout([&] { m.writeMDP(); }),
            std::string(kHeader) +
                "action: 0\n"
                "Error There is no matrix in the vector at action  0\n");

  // Filling slot 0 moves the stop to the next empty slot, action 1.
  m.addMatrix(0, &t.stay);
  EXPECT_EQ(captureStdout([&] { m.writeMDP(); }),
            std::string(kHeader) +
                "action: 0\n"
                "0.500000\t0.500000\t\n"
                "0.000000\t1.000000\t\n"
                "action: 1\n"
                "Error There is no matrix in the vector at action  1\n");
}

// After clearRew the dump says there is no reward instead of reading it.
TEST(GenericMDP, WriteMDPWithoutReward) {
  tinyModel t;
  // Must come from new, because clearRew deletes it.
  testModel m("discrete", "min", &t.states, &t.actions, t.trans(), new sparseMatrix(2, 2));
  m.clearRew();
  std::string out = captureStdout([&] { m.writeMDP(); });
  const std::string tail =
      "#############################################\n"
      "Reward Matrix (state,action):\n"
      "Error There is no reward matrix in the model\n";
  // ASSERT first, so substr never gets a start past the end, which would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// ------------------------------------------------------------ cost_perStage

TEST(GenericMDP, CostPerStageFillsEveryPair) {
  // Three states 0..2 and two actions 0..1.
  zelvaneInterval states(0, 2);
  zelvaneInterval actions(0, 1);
  sparseMatrix p0(3);
  sparseMatrix p1(3);
  p0.setEntry(0, 0, 0.5);
  p0.setEntry(0, 2, 0.5);
  p0.setEntry(1, 1, 1.0);
  // Row 2 of p0 is empty; p1 only moves from state 0.
  p1.setEntry(0, 1, 1.0);
  sparseMatrix r0(3);
  sparseMatrix r1(3);
  r0.setEntry(0, 0, 2.0);
  r0.setEntry(0, 2, 6.0);
  // A duplicate column: r0(0,2) reads 6 + (-2) = 4.
  r0.setEntry(0, 2, -2.0);
  r0.setEntry(2, 2, 5.0);
  r1.setEntry(1, 1, 7.0);
  // cost_perStage needs no reward, so form 2 gets nullptr.
  testModel m("discrete", "min", &states, &actions, std::vector<sparseMatrix*>{&p0, &p1}, nullptr);
  std::unique_ptr<sparseMatrix> c(m.cost_perStage({&r0, &r1}));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->origSize, 3);
  EXPECT_EQ(c->destSize, 2);
  // Worked: row 0, action 0 is r0(0,0)·p0(0,0) + r0(0,2)·p0(0,2) = 2·0.5 + 4·0.5 = 3; each other
  // pair meets a reward with an absent transition or the reverse, e.g. r1(1,1) = 7 with p1 row 1
  // empty, and gets 0.0.
  expectSameRows(rowsOf(*c), {{{0, 3.0}, {1, 0.0}}, {{0, 0.0}, {1, 0.0}}, {{0, 0.0}, {1, 0.0}}},
                 "hand model");
  // One reward matrix for two actions throws instead of returning null.
  EXPECT_THROW(m.cost_perStage({&r0}), std::out_of_range);
}

// Missing or undersized matrices and infinite sets are reported instead of
// being read.
TEST(GenericMDP, CostPerStageRefusesWhatItCannotRead) {
  zelvaneInterval states(0, 2);
  zelvaneInterval actions(0, 1);
  sparseMatrix p(3);
  // Two rows for three states: an undersized reward matrix.
  sparseMatrix shortRows(2, 3);
  // Only slot 0 is filled next, so action 1 is the one reported.
  testModel m("discrete", "min", &states, &actions, nullptr);
  m.addMatrix(0, &p);
  // Starting from a non-null pointer shows the call really returned nullptr.
  sparseMatrix* got = &p;
  std::string err = captureStderr([&] { got = m.cost_perStage({&p, &p}); });
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(err, "Error in genericMDP::cost_perStage: missing or undersized transition or reward matrix for action 1. Null returned.\n");

  m.addMatrix(1, &p);
  // With both transitions present, the undersized reward for action 1 gives the same message.
  err = captureStderr([&] { got = m.cost_perStage({&p, &shortRows}); });
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(err, "Error in genericMDP::cost_perStage: missing or undersized transition or reward matrix for action 1. Null returned.\n");

  int sizes[] = {3, -2};
  // With this box, cost_perStage refuses before reading any matrix and prints the message for
  // infinite or unindexable spaces.
  zelvaneBox infinite(2, sizes);
  testModel open("discrete", "min", &infinite, &actions, std::vector<sparseMatrix*>{&p, &p}, nullptr);
  err = captureStderr([&] { got = open.cost_perStage({&p, &p}); });
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(err, "Error in genericMDP::cost_perStage: the state or action space is infinite or exceeds the range of linear indices. Null returned.\n");
}

namespace {

// Random per-action matrices with duplicates, stored zeros of both signs,
// infinities and NaN; reward rows also hold columns past the last state,
// which the walk never reaches.
struct randomModel {
  std::vector<std::unique_ptr<sparseMatrix>> trans;
  std::vector<std::unique_ptr<sparseMatrix>> rewards;
  std::vector<sparseMatrix*> p;
  std::vector<sparseMatrix*> r;

  // Builds per action one n-state transition matrix and one n-by-(n+2) reward matrix, owned by
  // trans and rewards; p and r hold the same pointers in the form the model takes.
  randomModel(int n, int actions, std::mt19937& gen) {
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {0.0, -0.0, inf, -inf, std::nan(""), 1.0, -1.0};
    std::uniform_int_distribution<int> coin(0, 9);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    auto fill = [&](sparseMatrix& m, int cols, int maxPerRow) {
      std::uniform_int_distribution<int> col(0, cols - 1);
      std::uniform_int_distribution<int> count(0, maxPerRow);
      for (int i = 0; i < n; i++) {
        int k = count(gen);
        for (int e = 0; e < k; e++) {
          // One draw in five (coin below 2) takes a special value chosen by coin % 7; as coin runs
          // 0..9, indices 0, 1 and 2 come up twice as often as 3 to 6.
          double x = coin(gen) < 2 ? special[coin(gen) % 7] : value(gen);
          // Columns are random, so entries of one row can share a column and are stored as
          // duplicates.
          m.setEntry(i, col(gen), x);
        }
        if (coin(gen) == 0) m.pack();  // some rows packed, then appended to
      }
    };
    for (int a = 0; a < actions; a++) {
      trans.emplace_back(new sparseMatrix(n));
      // Columns n and n+1 lie past the last destination state; the literal walk never reads them,
      // so the fast path must leave them out too.
      rewards.emplace_back(new sparseMatrix(n, n + 2));
      fill(*trans.back(), n, 4);
      fill(*rewards.back(), n + 2, 5);
      p.push_back(trans.back().get());
      r.push_back(rewards.back().get());
    }
  }
};

// A state space and an action space, with every set they are built from.
struct spaceCase {
  std::string name;
  zelvaneSet* states = nullptr;
  zelvaneSet* actions = nullptr;
  // Owns every set of the case, composite components included, so the raw states and actions
  // pointers stay valid when a spaceCase is moved.
  std::vector<std::unique_ptr<zelvaneSet>> owned;

  // Takes ownership of s and a.
  void set(const char* caseName, zelvaneSet* s, zelvaneSet* a) {
    name = caseName;
    owned.emplace_back(s);
    owned.emplace_back(a);
    states = s;
    actions = a;
  }
  // The composite of a and b, which this case keeps alive.
  zelvaneSet* compose(zelvaneSet* a, zelvaneSet* b, zelvaneSet::opType kind) {
    // The components are kept here because the composite is built from them.
    owned.emplace_back(a);
    owned.emplace_back(b);
    zelvaneSet* sets[] = {a, b};
    // The result is not yet owned; callers hand it to set, or to compose again as a component,
    // which takes it over.
    return new zelvaneSet(sets, 2, kind);
  }
};

// Index-ordered spaces, which cost_perStage computes from stored entries.
std::vector<spaceCase> orderedSpaces() {
  std::vector<spaceCase> cases(3);
  int lo[] = {1, -1};
  int hi[] = {3, 1};
  int square[] = {2, 2};
  int rect[] = {2, 3};
  // An interval starting at 3 checks that rows follow index(), not state values.
  cases[0].set("intervals", new zelvaneInterval(3, 9), new zelvaneInterval(0, 2));
  cases[1].set("boxes", new zelvaneBox(2, lo, hi), new zelvaneBox(2, square));
  spaceCase& p = cases[2];
  // A product of an interval and a box, both index-ordered.
  p.set("product", p.compose(new zelvaneInterval(0, 1), new zelvaneBox(2, rect), zelvaneSet::PRODUCT),
        new zelvaneInterval(1, 2));
  return cases;
}

// Spaces whose walk is not the index order: cost_perStage keeps the
// literal walk for them.
std::vector<spaceCase> unorderedSpaces() {
  std::vector<spaceCase> cases(2);
  spaceCase& u = cases[0];
  // A union of two separate intervals.
  u.set("union", u.compose(new zelvaneInterval(0, 1), new zelvaneInterval(5, 7), zelvaneSet::UNION),
        new zelvaneInterval(0, 1));
  spaceCase& p = cases[1];
  zelvaneSet* inner = p.compose(new zelvaneInterval(0, 1), new zelvaneInterval(4, 4), zelvaneSet::UNION);
  // A product with a union inside, so the union's walk order reaches the product.
  p.set("productWithUnion", p.compose(new zelvaneInterval(0, 2), inner, zelvaneSet::PRODUCT),
        new zelvaneInterval(0, 1));
  return cases;
}

void expectCostPerStageIsTheLiteralWalk(std::vector<spaceCase> cases, unsigned seed) {
  // A fixed seed makes every round reproducible.
  std::mt19937 gen(seed);
  for (spaceCase& c : cases) {
    const int n = static_cast<int>(c.states->cardinal());
    const int na = static_cast<int>(c.actions->cardinal());
    for (int round = 0; round < 20; round++) {
      const std::string what = c.name + " round " + std::to_string(round);
      randomModel plain(n, na, gen);
      // Form 2 with a null reward: only cost_perStage's output is checked.
      testModel m("discrete", "min", c.states, c.actions, plain.p, nullptr);
      std::unique_ptr<sparseMatrix> fast(m.cost_perStage(plain.r));
      ASSERT_NE(fast, nullptr) << what;
      // The result is states by actions; sizes are checked before rows are compared.
      ASSERT_EQ(fast->origSize, n);
      ASSERT_EQ(fast->destSize, na);
      // Compared with sameValue: against this file's own walk, only which NaN survives may differ.
      expectSameRows(rowsOf(*fast), literalCostPerStage(c.states, c.actions, plain.p, plain.r),
                     what);

      // The same data in another matrix type takes the model's own plain
      // walk; both must agree bit for bit, NaNs included.
      std::vector<std::unique_ptr<sparseMatrix>> keep;
      std::vector<sparseMatrix*> p2;
      std::vector<sparseMatrix*> r2;
      for (int a = 0; a < na; a++) {
        for (int which = 0; which < 2; which++) {
          sparseMatrix* src = which == 0 ? plain.p[a] : plain.r[a];
          // Replays each stored entry in position order, so duplicates, stored zeros and the
          // reward columns past the last state reach the copy too.
          keep.emplace_back(new otherMatrix(static_cast<int>(src->origSize), static_cast<int>(src->destSize)));
          for (int i = 0; i < src->origSize; i++)
            for (int k = 0; k < src->getNbElts(i); k++)
              keep.back()->setEntry(i, src->getCol(i, k), src->getEntryByCol(i, k));
          (which == 0 ? p2 : r2).push_back(keep.back().get());
        }
      }
      testModel other("discrete", "min", c.states, c.actions, p2, nullptr);
      std::unique_ptr<sparseMatrix> slow(other.cost_perStage(r2));
      ASSERT_NE(slow, nullptr) << what;
      // sameBits here: both results come from the model's code, so even NaN bits must match.
      expectSameRows(rowsOf(*fast), rowsOf(*slow), what + " (other matrix type)", sameBits);
    }
  }
}

}  // namespace

// Fixed seed, so a failing round can be rerun as is.
TEST(GenericMDP, CostPerStageOnIndexOrderedSpacesIsTheLiteralWalk) {
  expectCostPerStageIsTheLiteralWalk(orderedSpaces(), 2024);
}

// A different fixed seed, for the spaces that keep the literal walk.
TEST(GenericMDP, CostPerStageOnOtherSpacesIsTheLiteralWalk) {
  expectCostPerStageIsTheLiteralWalk(unorderedSpaces(), 77);
}

// The cases where skipping absent cells could go wrong, by hand: an
// infinite reward over an absent transition gives inf * 0.0 = NaN, and a
// stored zero probability does the same.
TEST(GenericMDP, CostPerStageKeepsNaNFromInfiniteRewards) {
  zelvaneInterval states(0, 2);
  zelvaneInterval actions(0, 0);
  const double inf = std::numeric_limits<double>::infinity();
  sparseMatrix p(3);
  sparseMatrix r(3);
  p.setEntry(0, 0, 1.0);
  r.setEntry(0, 1, inf);  // no transition to 1
  p.setEntry(1, 1, 0.0);
  r.setEntry(1, 1, -inf);  // stored zero probability
  p.setEntry(2, 0, 1.0);
  r.setEntry(2, 0, inf);
  r.setEntry(2, 0, -inf);  // the cell sums to NaN
  r.setEntry(2, 1, 3.0);
  testModel m("discrete", "min", &states, &actions, std::vector<sparseMatrix*>{&p}, nullptr);
  std::unique_ptr<sparseMatrix> c(m.cost_perStage({&r}));
  ASSERT_NE(c, nullptr);
  // One action, so each state row holds exactly one entry. Row 0: inf·0.0 for the absent (0,1);
  // row 1: -inf·0.0 for the stored zero; row 2: (inf + -inf)·1.0, plus 3·0.0.
  for (int s = 0; s < 3; s++) {
    ASSERT_EQ(c->getNbElts(s), 1);
    EXPECT_TRUE(std::isnan(c->getEntryByCol(s, 0))) << "state " << s;
  }
  // The literal walk gives NaN at the same positions, so the fast path must not skip the cells
  // that produce it.
  expectSameRows(rowsOf(*c), literalCostPerStage(&states, &actions, {&p}, {&r}), "infinite rewards");
}
