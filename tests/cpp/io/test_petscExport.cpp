/*
 * Tests the PETSc binary export of discounted MDPs by building small models with awkward
 * transition rows and exporting them under a per-process temporary prefix. A parser written here,
 * separate from the writer, reads P.bin and g.bin back, and the tests compare rows, rewards and
 * meta.json fragments with hand-worked values. The width parameter runs every shared check with
 * both 32-bit and 64-bit index layouts. The refusal tests check that an invalid_argument leaves no
 * file behind, and that switching off the check lets only probability faults through. Each test
 * that writes files removes its prefix's three files at the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/petscExport.h"
#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "model/stateMajorModel.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"

namespace {

// A PETSc binary matrix file read back field by field, written here from
// the published layout rather than from the writer.
struct binaryMatrix {
  // Header fields in file order, then one length per row, one column index per stored entry and
  // one value per stored entry.
  int64_t classId = 0, rows = 0, cols = 0, entries = 0;
  std::vector<int64_t> lengths, columns;
  std::vector<double> values;
};

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Reads integers big-endian, 4 bytes each or 8 when wide, and values as 8 bytes. It throws on a
// short file or on leftover bytes, so the file size must match the header counts exactly.
binaryMatrix readBinaryMatrix(const std::string& path, bool wide) {
  const std::vector<unsigned char> bytes = fileBytes(path);
  size_t at = 0;
  auto take = [&](int width) {
    if (at + width > bytes.size()) throw std::runtime_error("file too short: " + path);
    uint64_t x = 0;
    // Most significant byte first: bytes 00 00 01 02 give 258.
    for (int k = 0; k < width; k++) x = (x << 8) | bytes[at++];
    return x;
  };
  auto takeInt = [&]() -> int64_t {
    // The narrow read is sign-extended through int32_t, so bytes FF FF FF FF read as -1, not
    // 4294967295.
    return wide ? static_cast<int64_t>(take(8)) : static_cast<int32_t>(take(4));
  };
  binaryMatrix m;
  m.classId = takeInt();
  m.rows = takeInt();
  m.cols = takeInt();
  m.entries = takeInt();
  for (int64_t i = 0; i < m.rows; i++) m.lengths.push_back(takeInt());
  for (int64_t k = 0; k < m.entries; k++) m.columns.push_back(takeInt());
  for (int64_t k = 0; k < m.entries; k++) {
    uint64_t bits = take(8);
    double x;
    // Copies the assembled 64 bits unchanged into a double rather than converting the integer's
    // value.
    std::memcpy(&x, &bits, sizeof x);
    m.values.push_back(x);
  }
  // Any byte past the last value means the header counts disagree with what was written.
  if (at != bytes.size()) throw std::runtime_error("trailing bytes in " + path);
  return m;
}

// Row r of a read matrix as column -> value, checking that columns ascend.
std::map<int64_t, double> rowOf(const binaryMatrix& m, int64_t r) {
  // A row starts after the lengths of all earlier rows: with lengths {2, 1, 2}, row 2 starts at
  // entry 3.
  int64_t start = 0;
  for (int64_t i = 0; i < r; i++) start += m.lengths[static_cast<size_t>(i)];
  std::map<int64_t, double> row;
  for (int64_t k = start; k < start + m.lengths[static_cast<size_t>(r)]; k++) {
    // EXPECT rather than ASSERT, so an out-of-order row is reported and still returned for the
    // caller's comparison.
    if (k > start) EXPECT_LT(m.columns[k - 1], m.columns[k]) << "row " << r;
    row[m.columns[static_cast<size_t>(k)]] = m.values[static_cast<size_t>(k)];
  }
  return row;
}

std::string tempPrefix(const std::string& tag) {
  // The process id keeps test processes that run at the same time from sharing files; the trailing
  // underscore joins onto P.bin, g.bin and meta.json.
  return testing::TempDir() + "zelvane_export_" + tag + "_" + std::to_string(::getpid()) + "_";
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

void removeExport(const std::string& prefix) {
  // std::remove's result is ignored, so this also runs after an export that wrote only some of the
  // files.
  for (const char* name : {"P.bin", "g.bin", "meta.json"}) std::remove((prefix + name).c_str());
}

// A discounted model over the given states with `nbActions` actions whose
// matrices the test fills, and a reward of one entry per cell.
struct exportModel {
  // The model gets raw pointers to these sets and matrices, so they must outlive it; model is
  // declared last and is therefore destroyed first.
  std::unique_ptr<zelvaneSet> states, actions;
  std::vector<std::unique_ptr<sparseMatrix>> trans;
  std::unique_ptr<sparseMatrix> reward;
  std::unique_ptr<discountedMDP> model;

  // Takes ownership of s; actions are 0..nbActions-1, each transition matrix is square over the
  // states, and the reward is states by actions.
  exportModel(zelvaneSet* s, int nbActions) : states(s), actions(new zelvaneInterval(0, nbActions - 1)) {
    const int n = static_cast<int>(s->cardinal());
    for (int a = 0; a < nbActions; a++) trans.emplace_back(new sparseMatrix(n));
    reward.reset(new sparseMatrix(n, nbActions));
  }
  discountedMDP& build(const std::string& rule = "min", double beta = 0.9) {
    std::vector<sparseMatrix*> p;
    for (auto& m : trans) p.push_back(m.get());
    // Calling build again replaces the previous model; it reads trans as it stands then, so a null
    // entry is passed as nullptr.
    model.reset(new discountedMDP(rule, states.get(), actions.get(), p, reward.get(), beta));
    return *model;
  }
};

// Three states, two actions; the rows exercise what the writer must
// normalise: unsorted columns, a duplicate column (0.25 + 0.25), a stored
// zero, and a cell whose entries cancel.
exportModel awkwardModel() {
  // Action 0 rows after merging: row 0 {0: 0.25 + 0.25 = 0.5, 2: 0.5}; row 1 {1: 1.0}, with the
  // stored zero at column 0 dropped; row 2 {0: 0.75, 2: 0.25}, with 0.3 - 0.3 cancelling at column
  // 1.
  exportModel m(new zelvaneInterval(0, 2), 2);
  sparseMatrix& p0 = *m.trans[0];
  p0.setEntry(0, 2, 0.5);
  p0.setEntry(0, 0, 0.25);
  p0.setEntry(0, 0, 0.25);
  p0.setEntry(1, 1, 1.0);
  p0.setEntry(1, 0, 0.0);
  p0.setEntry(2, 0, 0.75);
  p0.setEntry(2, 1, 0.3);
  p0.setEntry(2, 1, -0.3);
  p0.setEntry(2, 2, 0.25);
  sparseMatrix& p1 = *m.trans[1];
  // Action 1 sends each state to the next one, so row 2 goes to state 0.
  for (int s = 0; s < 3; s++) p1.setEntry(s, (s + 1) % 3, 1.0);
  m.reward->setEntry(0, 0, 1.0);
  m.reward->setEntry(0, 0, 2.0);  // a duplicate reward: the cell is 3
  m.reward->setEntry(1, 1, -4.5);
  m.reward->setEntry(2, 0, 0.125);
  return m;
}

class PetscExportWidth : public testing::TestWithParam<bool> {};

TEST_P(PetscExportWidth, WritesMergedSortedRowsAndEveryReward) {
  const bool wide = GetParam();
  exportModel m = awkwardModel();
  const std::string prefix = tempPrefix(wide ? "wide" : "narrow");
  petscExportOptions options;
  options.index64 = wide;
  // Entries after merging: action 0 gives 2 + 1 + 2, and action 1 gives one per state, 3.
  const petscExportSummary summary = exportPetsc(m.build(), prefix, options);
  EXPECT_EQ(summary.index64, wide);
  EXPECT_EQ(summary.entries, 2 + 1 + 2 + 3);

  const binaryMatrix P = readBinaryMatrix(prefix + "P.bin", wide);
  // g.bin below carries the same header id.
  EXPECT_EQ(P.classId, 1211216);
  // Six rows, one per (state, action) pair for 3 states and 2 actions, and three columns, one per
  // target state.
  EXPECT_EQ(P.rows, 6);
  EXPECT_EQ(P.cols, 3);
  EXPECT_EQ(P.entries, 8);
  // Row s*2 + a is (state s, action a).
  using row = std::map<int64_t, double>;
  EXPECT_EQ(rowOf(P, 0), (row{{0, 0.5}, {2, 0.5}}));
  EXPECT_EQ(rowOf(P, 1), (row{{1, 1.0}}));
  // Row 2 is (state 1, action 0): only column 1 remains once the zero is dropped.
  EXPECT_EQ(rowOf(P, 2), (row{{1, 1.0}}));
  EXPECT_EQ(rowOf(P, 4), (row{{0, 0.75}, {2, 0.25}}));
  // Row 5 is (state 2, action 1), which leads to state (2 + 1) % 3 = 0.
  EXPECT_EQ(rowOf(P, 5), (row{{0, 1.0}}));

  const binaryMatrix g = readBinaryMatrix(prefix + "g.bin", wide);
  EXPECT_EQ(g.classId, 1211216);
  EXPECT_EQ(g.rows, 3);
  EXPECT_EQ(g.cols, 2);
  // The reward is written dense, 3 × 2 = 6 cells, with the unset cells as 0.0 and the duplicate
  // cell summed to 3.0.
  EXPECT_EQ(g.entries, 6);
  EXPECT_EQ(g.values, (std::vector<double>{3.0, 0.0, 0.0, -4.5, 0.125, 0.0}));
  EXPECT_EQ(g.columns, (std::vector<int64_t>{0, 1, 0, 1, 0, 1}));
  removeExport(prefix);
}

// The state-major layout of the same model (rows in stored order, the
// rewards its solvers read) is written from its arrays: the same bytes, and
// a description that names the same criterion, sense, discount and sizes.
TEST_P(PetscExportWidth, StateMajorModelWritesTheSameFiles) {
  const bool wide = GetParam();
  exportModel m = awkwardModel();
  // Non-default rule and discount, so the meta checks below cannot pass on defaults.
  discountedMDP& model = m.build("max", 0.75);
  std::unique_ptr<zelvane::stateMajorModel> sm(zelvane::stateMajorModel::fromModel(model, "test"));
  ASSERT_NE(sm, nullptr);
  // Nine setEntry calls on action 0 plus three on action 1.
  ASSERT_EQ(sm->nbEntries(), 12);  // the duplicates and zeros are still there
  petscExportOptions options;
  options.index64 = wide;
  const std::string a = tempPrefix("pa"), b = tempPrefix("sm");
  exportPetsc(model, a, options);
  // Identical bytes from both sources show that the state-major path merges duplicates, drops
  // zeros and sorts columns too.
  const petscExportSummary summary = exportPetsc(*sm, b, options);
  EXPECT_EQ(summary.entries, 8);
  EXPECT_EQ(summary.index64, wide);
  EXPECT_EQ(fileBytes(a + "P.bin"), fileBytes(b + "P.bin"));
  EXPECT_EQ(fileBytes(a + "g.bin"), fileBytes(b + "g.bin"));
  std::vector<unsigned char> meta = fileBytes(b + "meta.json");
  std::string text(meta.begin(), meta.end());
  EXPECT_NE(text.find("\"discount\": 0.75,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"sense\": \"max\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"state_set\": {\"kind\": \"interval\", \"lower\": 0, \"upper\": 2}"),
            std::string::npos) << text;
  removeExport(a);
  removeExport(b);
}

// An empty prefix leaves the suite name bare; the name generator turns the bool into Index32 or
// Index64.
INSTANTIATE_TEST_SUITE_P(, PetscExportWidth, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "Index64" : "Index32";
                         });

// Large enough that every region of the file spans many write buffers.
TEST(PetscExport, LargeModelMatchesGetEntryCellByCell) {
  // 60000 states × 3 actions of 3 entries each make each data region many write buffers long;
  // random columns sometimes collide, so some rows hold duplicates to merge.
  const int n = 60000;
  exportModel m(new zelvaneInterval(0, n - 1), 3);
  // A fixed seed keeps the collisions the same from run to run.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> col(0, n - 1);
  for (int a = 0; a < 3; a++)
    for (int s = 0; s < n; s++) {
      const int c1 = col(gen), c2 = col(gen), c3 = col(gen);
      m.trans[a]->setEntry(s, c1, 0.5);
      m.trans[a]->setEntry(s, c2, 0.25);
      m.trans[a]->setEntry(s, c3, 0.25);
      m.reward->setEntry(s, a, s * 0.001 + a);
    }
  const std::string prefix = tempPrefix("large");
  exportPetsc(m.build(), prefix);
  const binaryMatrix P = readBinaryMatrix(prefix + "P.bin", false);
  ASSERT_EQ(P.rows, 3LL * n);
  int64_t k = 0;
  for (int s = 0; s < n; s++)
    for (int a = 0; a < 3; a++) {
      // State-major order: row s * 3 + a, and k walks the entries row after row.
      const int64_t len = P.lengths[static_cast<size_t>(s * 3 + a)];
      double total = 0.0;
      for (int64_t j = k; j < k + len; j++) {
        // getEntry sums the duplicates of a cell, so it equals the single merged value that the
        // export must hold.
        ASSERT_EQ(P.values[j], m.trans[a]->getEntry(s, static_cast<int>(P.columns[j])));
        if (j > k) ASSERT_LT(P.columns[j - 1], P.columns[j]);
        total += P.values[j];
      }
      // Exact equality holds because 0.5, 0.25 and 0.25 add without rounding in any grouping,
      // merged or not.
      ASSERT_EQ(total, 1.0);
      k += len;
    }
  const binaryMatrix g = readBinaryMatrix(prefix + "g.bin", false);
  // State 12345, action 2 sits at cell 3 * 12345 + 2 of the dense reward.
  EXPECT_EQ(g.values[3 * 12345 + 2], 12345 * 0.001 + 2);
  removeExport(prefix);
}

// spoil damages the model before build; writtenWithoutCheck says whether the export succeeds once
// the check is switched off.
struct refusalCase {
  const char* name;
  void (*spoil)(exportModel&);
  const char* message;  // a fragment of the error
  bool writtenWithoutCheck;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.name; }

class PetscExportRefusal : public testing::TestWithParam<refusalCase> {};

TEST_P(PetscExportRefusal, CreatesNoFile) {
  exportModel m = awkwardModel();
  // Spoiling precedes build because build captures the matrix pointers.
  GetParam().spoil(m);
  const std::string prefix = tempPrefix(GetParam().name);
  discountedMDP& model = m.build();
  try {
    exportPetsc(model, prefix);
    // FAIL returns from the test, so a missing error skips the file checks.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_FALSE(exists(prefix + "P.bin"));
  EXPECT_FALSE(exists(prefix + "meta.json"));

  petscExportOptions unchecked;
  unchecked.check = false;
  // Probability faults still write when unchecked; a missing matrix, a column past the states or a
  // short matrix throw either way.
  if (GetParam().writtenWithoutCheck) {
    exportPetsc(model, prefix, unchecked);
    EXPECT_TRUE(exists(prefix + "P.bin"));
  } else {
    EXPECT_THROW(exportPetsc(model, prefix, unchecked), std::invalid_argument);
  }
  removeExport(prefix);
}

// short_row: row 2 of action 1 already holds 1.0 at column 0, so adding 1e-9 makes it sum to 1 +
// 1e-9; empty_row gives a fresh matrix whose rows sum to 0.
INSTANTIATE_TEST_SUITE_P(
    , PetscExportRefusal,
    testing::Values(
        refusalCase{"short_row", [](exportModel& m) { m.trans[1]->setEntry(2, 0, 1e-9); },
                    "state 2 under action 1 do not sum to 1", true},
        refusalCase{"negative", [](exportModel& m) {
                      // Row 1 of action 1 keeps 1.0 at column 2, so the row still sums to 1 but
                      // holds -0.5.
                      m.trans[1]->setEntry(1, 0, -0.5);
                      m.trans[1]->setEntry(1, 1, 0.5);
                    },
                    "state 1 under action 1 hold a negative probability", true},
        refusalCase{"empty_row", [](exportModel& m) { m.trans[0].reset(new sparseMatrix(3)); },
                    "state 0 under action 0 do not sum to 1", true},
        refusalCase{"no_matrix", [](exportModel& m) { m.trans[1].reset(); },
                    "no transition matrix for action 1", false},
        refusalCase{"wide_column", [](exportModel& m) {
                      // Five columns let row 1 point at column 4, while the model has only states
                      // 0..2.
                      m.trans[0].reset(new sparseMatrix(3, 5));
                      for (int s = 0; s < 3; s++) m.trans[0]->setEntry(s, s == 1 ? 4 : s, 1.0);
                    },
                    "column 4 of state 1, past the last of 3 states", false},
        refusalCase{"short_matrix", [](exportModel& m) { m.trans[0].reset(new sparseMatrix(2)); },
                    "has 2 rows, the model has 3 states", false}),
    [](const testing::TestParamInfo<refusalCase>& i) { return std::string(i.param.name); });

// A state-major model the writer cannot read safely is refused before any
// file is made: a column past the last state (the model's own check), a
// model still being filled.
TEST(PetscExport, StateMajorRefusalsCreateNoFile) {
  // Offsets {0, 1, 2} give each of the 2 states one entry, and column 7 lies past both of them.
  const int64_t offsets[] = {0, 1, 2};
  const int32_t columns[] = {0, 7};
  const double values[] = {1.0, 1.0}, rewards[] = {0.0, 1.0};
  zelvane::stateMajorModel view(2, 1, offsets, columns, 4, values, rewards,
                                zelvane::modelCriterion::discounted, false, 0.5);
  // Built without arrays, so none of its 2 states is filled yet.
  zelvane::stateMajorModel partial(2, 1, zelvane::modelCriterion::discounted, false, 0.5);
  const struct {
    const zelvane::stateMajorModel& model;
    const char* message;
  } cases[] = {{view, "the model's columns: entry 1 holds column 7"},
               {partial, "the model has 0 of its 2 states"}};
  for (const auto& c : cases) {
    const std::string prefix = tempPrefix("sm_refused");
    try {
      exportPetsc(c.model, prefix);
      // ADD_FAILURE, unlike FAIL, moves on to the next case.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(exists(prefix + "P.bin"));
    EXPECT_FALSE(exists(prefix + "meta.json"));
  }
}

TEST(PetscExport, UnwritablePrefixThrowsRuntimeError) {
  exportModel m = awkwardModel();
  // A failure to open the output is a runtime_error, which is kept apart from the invalid_argument
  // that model faults raise.
  EXPECT_THROW(exportPetsc(m.build(), "/nonexistent-directory/x"), std::runtime_error);
}

TEST(PetscExport, MetaDescribesCriterionAndBoxShape) {
  // Box 1..3 by -2..0 is 3 × 3 = 9 states.
  int lo[2] = {1, -2}, hi[2] = {3, 0};
  exportModel m(new zelvaneBox(2, lo, hi), 2);
  for (int a = 0; a < 2; a++)
    for (int s = 0; s < 9; s++) m.trans[a]->setEntry(s, (s + a) % 9, 1.0);
  const std::string prefix = tempPrefix("meta");
  exportPetsc(m.build("max", 0.75), prefix);
  std::ifstream in(prefix + "meta.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  for (const char* fragment :
       {"\"criterion\": \"discounted\"", "\"sense\": \"max\"", "\"discount\": 0.75",
        "\"states\": 9", "\"actions\": 2", "\"entries\": 18", "\"index64\": false",
        "\"state_set\": {\"kind\": \"box\", \"lower\": [1, -2], \"upper\": [3, 0]}",
        "\"action_set\": {\"kind\": \"interval\", \"lower\": 0, \"upper\": 1}"})
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  removeExport(prefix);
}

TEST(PetscExport, Index64WhenACountPassesTheInt32Range) {
  // 2^31 is one past the int32 maximum: 2^31 - 1 in all three counts stays narrow, while 2^31 in
  // any one of them needs 64-bit indices.
  const int64_t big = int64_t{1} << 31;
  EXPECT_FALSE(petscNeedsIndex64(big - 1, big - 1, big - 1));
  EXPECT_TRUE(petscNeedsIndex64(big, 1, 1));
  EXPECT_TRUE(petscNeedsIndex64(1, big, 1));
  EXPECT_TRUE(petscNeedsIndex64(1, 1, big));
}

}  // namespace
