/*
 * Writes a finite MDP as two big-endian PETSc binary matrices (stacked transitions, dense rewards)
 * plus a JSON description. Each public entry point validates its model, then passes an adapter to
 * exportRows, which reads rows only through states(), actions(), merge() and rewardsOf(). The
 * adapters are perActionRows, over per-action sparse matrices, and stateMajorRows, over
 * state-major arrays. A first pass merges and checks every row to learn the entry count, which
 * fixes where every file section starts. Each matrix file is then streamed by four regionWriters
 * at those offsets, and outputFile deletes any file the export did not finish.
 */
#include "io/petscExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/engine/modelUse.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/genericMDP.h"
#include "mdp/totalRewardMDP.h"
#include "model/stateMajorModel.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneSet.h"
#include "util/interrupt.h"

namespace {

// This is the first header field of each matrix file, written in the same width as the other
// three.
constexpr int32_t kMatFileClassId = 1211216;

// Buffered big-endian writer over one region of a file, starting at a fixed
// offset. Several writers may fill disjoint regions of the same file.
class regionWriter {
 public:
  // path is held by reference, so the string it names (the outputFile's path here) must outlive
  // the writer.
  regionWriter(int fd, int64_t offset, const std::string& path)
      : fd(fd), offset(offset), path(path), buffer(1 << 20) {}

  // A narrow field keeps only the low 32 bits, so wide has to be chosen beforehand (exportRows,
  // via petscNeedsIndex64) whenever a count could exceed that.
  void putInt(int64_t x, bool wide) {
    if (wide) {
      put64(static_cast<uint64_t>(x));
    } else {
      put32(static_cast<uint32_t>(static_cast<int32_t>(x)));
    }
  }
  // The raw IEEE-754 bits are copied so the double goes out byte for byte as a big-endian float64.
  void putDouble(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    put64(bits);
  }
  // pwrite at an explicit offset leaves the shared fd's position alone, so several writers can
  // fill one file. A short write loops, EINTR retries, and a zero return is reported as ENOSPC.
  // offset then advances past the flushed bytes, so the next flush continues the region.
  void flush() {
    size_t done = 0;
    while (done < used) {
      ssize_t n = ::pwrite(fd, buffer.data() + done, used - done,
                           static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::runtime_error("cannot write " + path + ": " +
                                 std::strerror(n < 0 ? errno : ENOSPC));
      done += static_cast<size_t>(n);
    }
    offset += static_cast<int64_t>(used);
    used = 0;
  }

 private:
  void put32(uint32_t x) {
    // Flushing before the value would cross the buffer's end keeps each value whole within one
    // write.
    if (used + 4 > buffer.size()) flush();
    unsigned char* p = buffer.data() + used;
    p[0] = static_cast<unsigned char>(x >> 24);
    p[1] = static_cast<unsigned char>(x >> 16);
    p[2] = static_cast<unsigned char>(x >> 8);
    p[3] = static_cast<unsigned char>(x);
    used += 4;
  }
  void put64(uint64_t x) {
    if (used + 8 > buffer.size()) flush();
    unsigned char* p = buffer.data() + used;
    // k = 0 stores bits 63..56, so the most significant byte comes first.
    for (int k = 0; k < 8; k++) p[k] = static_cast<unsigned char>(x >> (56 - 8 * k));
    used += 8;
  }

  int fd;
  int64_t offset;
  const std::string& path;
  std::vector<unsigned char> buffer;
  size_t used = 0;
};

// An open output file that is removed again unless the export completes.
class outputFile {
 public:
  // O_TRUNC makes a rerun with the same prefix start from an empty file.
  explicit outputFile(std::string name) : path(std::move(name)) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
      throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  // This runs on any exception before keep(), so a failed or interrupted export leaves nothing at
  // this path.
  ~outputFile() {
    if (fd >= 0) ::close(fd);
    if (!kept) ::unlink(path.c_str());
  }
  outputFile(const outputFile&) = delete;
  outputFile& operator=(const outputFile&) = delete;
  // close is checked because a deferred write error may only show there. fd is set to -1 even on
  // failure, so the destructor does not close it a second time.
  void finish() {
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0)
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  void keep() { kept = true; }

  std::string path;
  int fd = -1;

 private:
  bool kept = false;
};

// One transition row as the solvers read it: distinct columns ascending,
// each cell the sum of its stored entries in stored order (from 0.0, as
// getEntry sums them), cells equal to zero left out.
class rowMerger {
 public:
  // A row that is already ascending, with no repeat and no zero, is used in place: cols and vals
  // then point into the caller's arrays. Any other row is sorted as (column, position) pairs, so
  // repeats of a column are summed in stored order. Example: columns {3, 1, 3} with values {0.2,
  // 0.5, 0.3} give cols {1, 3} and vals {0.5, 0.5}; values 0.4 and -0.4 in one column sum to 0.0
  // and are dropped.
  void merge(const int* c, const double* x, int n) {
    bool plain = true;  // already ascending, no repeat, no zero
    for (int k = 0; k < n && plain; k++)
      plain = x[k] != 0.0 && (k == 0 || c[k] > c[k - 1]);
    if (plain) {
      cols = c;
      vals = x;
      count = n;
      return;
    }
    order.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) order[static_cast<size_t>(k)] = {c[k], k};
    std::sort(order.begin(), order.end());
    mergedCols.clear();
    mergedVals.clear();
    for (size_t k = 0; k < order.size();) {
      const int col = order[k].first;
      double sum = 0.0;
      for (; k < order.size() && order[k].first == col; k++) sum += x[order[k].second];
      if (sum != 0.0) {
        mergedCols.push_back(col);
        mergedVals.push_back(sum);
      }
    }
    cols = mergedCols.data();
    vals = mergedVals.data();
    count = static_cast<int>(mergedCols.size());
  }

  // These stay valid until the next merge, or for as long as the caller's arrays when the fast
  // path was taken.
  const int* cols = nullptr;
  const double* vals = nullptr;
  int count = 0;

 private:
  // Sorting these pairs orders by column first, and by stored position within a column.
  std::vector<std::pair<int, int>> order;
  std::vector<int> mergedCols;
  std::vector<double> mergedVals;
};

struct modelShape {
  int states = 0;
  int actions = 0;
  std::vector<sparseMatrix*> trans;  // by action index
  sparseMatrix* reward = nullptr;
};

// States written between two polls for an interrupt (an interrupted export
// leaves its files incomplete, as a failed write does).
constexpr int kStatesPerPoll = 4096;

// Runs before anything is written. A matrix may have more rows than there are states; only the
// first `states` rows are ever read.
modelShape checkModel(genericMDP& model) {
  modelShape m;
  zelvaneSet* states = model.getStateSpace();
  zelvaneSet* actions = model.getActionSpace();
  if (states == nullptr || actions == nullptr)
    throw std::invalid_argument("the model has no state or action set");
  const long card = states->cardinal();
  const long nbAct = actions->cardinal();
  // Sizes that are non-positive or beyond INT_MAX are refused, because states and actions are
  // indexed by int from here on.
  if (card <= 0 || card > INT_MAX || nbAct <= 0 || nbAct > INT_MAX)
    throw std::invalid_argument(
        "the state and action sets must be finite and non-empty (they have " +
        std::to_string(card) + " and " + std::to_string(nbAct) + " elements)");
  m.states = static_cast<int>(card);
  m.actions = static_cast<int>(nbAct);
  const std::vector<sparseMatrix*>& trans = model.getTransitions();
  for (int a = 0; a < m.actions; a++) {
    // A transitions vector shorter than the action count is treated like a null matrix for the
    // missing actions.
    sparseMatrix* p = a < static_cast<int>(trans.size()) ? trans[static_cast<size_t>(a)] : nullptr;
    if (p == nullptr)
      throw std::invalid_argument("no transition matrix for action " + std::to_string(a));
    if (p->origSize < m.states)
      throw std::invalid_argument("the transition matrix of action " + std::to_string(a) +
                                  " has " + std::to_string(p->origSize) + " rows, the model has " +
                                  std::to_string(m.states) + " states");
    m.trans.push_back(p);
  }
  m.reward = model.getReward();
  if (m.reward == nullptr) throw std::invalid_argument("the model has no reward matrix");
  if (m.reward->origSize < m.states)
    throw std::invalid_argument("the reward matrix has " + std::to_string(m.reward->origSize) +
                                " rows, the model has " + std::to_string(m.states) + " states");
  return m;
}

// The rows of a model as the writer reads them: the stored entries of
// (state s, action a) with merge(s, a, row), the reward of every action of
// state s with rewardsOf(s, out), and what meta.json says of it.
struct perActionRows {
  const modelShape& m;
  // A plain matrix is read one row at a time.
  bool plainReward = typeid(*m.reward) == typeid(sparseMatrix);

  int states() const { return m.states; }
  int actions() const { return m.actions; }
  void merge(int s, int a, rowMerger& row) const {
    sparseMatrix* p = m.trans[static_cast<size_t>(a)];
    row.merge(p->rowColumns(s), p->rowValues(s), p->rowLength(s));
  }
  // Each cell is getEntry(s, a): the row's entries of column a summed from
  // 0.0 in stored order.
  void rewardsOf(int s, std::vector<double>& row) const {
    // Columns outside 0..actions-1 are skipped. Repeated columns add up in stored order onto a
    // cell that starts at 0.0.
    if (plainReward) {
      std::fill(row.begin(), row.end(), 0.0);
      const int len = m.reward->rowLength(s);
      const int* c = m.reward->rowColumns(s);
      const double* v = m.reward->rowValues(s);
      for (int k = 0; k < len; k++)
        if (c[k] >= 0 && c[k] < m.actions) row[static_cast<size_t>(c[k])] += v[k];
    } else {
      for (int a = 0; a < m.actions; a++) row[static_cast<size_t>(a)] = m.reward->getEntry(s, a);
    }
  }
};

// A state-major model's arrays are the stacked matrix already: row s*A + a
// is read where it lies (a memory-mapped model is read from its pages,
// nothing is copied), and written exactly as the per-action model that
// StateMajorModel.to_mdp makes of it would be.
struct stateMajorRows {
  const zelvane::stateMajorModel& m;

  int states() const { return static_cast<int>(m.nbStates()); }
  int actions() const { return m.nbActions(); }
  void merge(int s, int a, rowMerger& row) const {
    // For example, with 3 actions, s = 2 and a = 1 read row 7. The row's length is the difference
    // between offsets i + 1 and i.
    const int64_t i = static_cast<int64_t>(s) * m.nbActions() + a;
    const int64_t lo = m.rowOffsets()[i];
    row.merge(m.columns32() + lo, m.values() + lo, static_cast<int>(m.rowOffsets()[i + 1] - lo));
  }
  // Summed from 0.0 as getEntry sums a cell (a reward of -0.0 is written
  // as 0.0, as the per-action model gives it).
  void rewardsOf(int s, std::vector<double>& row) const {
    const double* r = m.rewards() + static_cast<int64_t>(s) * m.nbActions();
    for (size_t a = 0; a < row.size(); a++) row[a] = 0.0 + r[a];
  }
};

// First pass: the merged size of every row, and the checks. Nothing is
// written before the whole model has passed them.
template <class Rows>
int64_t countEntries(const Rows& m, const petscExportOptions& options) {
  rowMerger row;
  int64_t total = 0;
  for (int s = 0; s < m.states(); s++) {
    if (s % kStatesPerPoll == 0) zelvane::pollInterrupt();
    for (int a = 0; a < m.actions(); a++) {
      m.merge(s, a, row);
      double sum = 0.0;
      bool negative = false;
      // A column outside 0..S-1 is refused here, so the writing pass never emits one.
      for (int k = 0; k < row.count; k++) {
        if (row.cols[k] < 0 || row.cols[k] >= m.states())
          throw std::invalid_argument("the transition matrix of action " + std::to_string(a) +
                                      " has an entry in column " + std::to_string(row.cols[k]) +
                                      " of state " + std::to_string(s) + ", past the last of " +
                                      std::to_string(m.states()) + " states");
        sum += row.vals[k];
        negative = negative || row.vals[k] < 0.0;
      }
      // The negated comparison also refuses a NaN sum. With the default tolerance 1e-10, a sum of
      // 0.99999999995 passes.
      if (options.check && (negative || !(std::fabs(sum - 1.0) <= options.tolerance))) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the transitions of state %d under action %d %s (sum %.17g); "
                      "turn the check off to write them anyway",
                      s, a, negative ? "hold a negative probability" : "do not sum to 1", sum);
        throw std::invalid_argument(text);
      }
      // This counts merged entries, which is exactly what writeTransitions will emit for this row.
      total += row.count;
    }
  }
  return total;
}

// Field order: class id, rows, columns, stored entries.
void writeHeader(regionWriter& w, int64_t rows, int64_t cols, int64_t entries, bool wide) {
  w.putInt(kMatFileClassId, wide);
  w.putInt(rows, wide);
  w.putInt(cols, wide);
  w.putInt(entries, wide);
}

template <class Rows>
void writeTransitions(const Rows& m, int64_t entries, bool wide, outputFile& file) {
  // Sections follow the header as: lengths (one per row), columns (entries), values (entries x 8
  // bytes). Example with narrow fields, S = 2, A = 3 and 10 entries: lengths start at 16, columns
  // at 16 + 24 = 40, values at 40 + 40 = 80, and the file ends at 160.
  const int64_t isz = wide ? 8 : 4;
  const int64_t rows = static_cast<int64_t>(m.states()) * m.actions();
  regionWriter header(file.fd, 0, file.path);
  regionWriter lengths(file.fd, 4 * isz, file.path);
  regionWriter columns(file.fd, 4 * isz + rows * isz, file.path);
  regionWriter values(file.fd, 4 * isz + rows * isz + entries * isz, file.path);
  writeHeader(header, rows, m.states(), entries, wide);
  rowMerger row;
  for (int s = 0; s < m.states(); s++) {
    if (s % kStatesPerPoll == 0) zelvane::pollInterrupt();
    for (int a = 0; a < m.actions(); a++) {
      // Merging again gives the same rows as countEntries did, so each section ends exactly where
      // the next one starts.
      m.merge(s, a, row);
      lengths.putInt(row.count, wide);
      for (int k = 0; k < row.count; k++) columns.putInt(row.cols[k], wide);
      for (int k = 0; k < row.count; k++) values.putDouble(row.vals[k]);
    }
  }
  // regionWriter has no flushing destructor, so any bytes still buffered reach the file only
  // through these calls.
  header.flush();
  lengths.flush();
  columns.flush();
  values.flush();
}

// Every (s, a) cell is stored, zeros included, so each row has length A with columns 0..A-1 and
// cells = S x A.
template <class Rows>
void writeRewards(const Rows& m, bool wide, outputFile& file) {
  const int64_t isz = wide ? 8 : 4;
  const int states = m.states(), actions = m.actions();
  const int64_t cells = static_cast<int64_t>(states) * actions;
  regionWriter header(file.fd, 0, file.path);
  regionWriter lengths(file.fd, 4 * isz, file.path);
  regionWriter columns(file.fd, 4 * isz + states * isz, file.path);
  regionWriter values(file.fd, 4 * isz + states * isz + cells * isz, file.path);
  writeHeader(header, states, actions, cells, wide);
  std::vector<double> row(static_cast<size_t>(actions));
  for (int s = 0; s < states; s++) {
    if (s % kStatesPerPoll == 0) zelvane::pollInterrupt();
    m.rewardsOf(s, row);
    lengths.putInt(actions, wide);
    for (int a = 0; a < actions; a++) columns.putInt(a, wide);
    for (int a = 0; a < actions; a++) values.putDouble(row[static_cast<size_t>(a)]);
  }
  header.flush();
  lengths.flush();
  columns.flush();
  values.flush();
}

// JSON has no NaN or infinity, so they become null. %.17g keeps enough digits to read back the
// same double.
std::string jsonNumber(double x) {
  if (!std::isfinite(x)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

std::string jsonInts(const std::vector<int>& v) {
  std::string out = "[";
  for (size_t k = 0; k < v.size(); k++) out += (k ? ", " : "") + std::to_string(v[k]);
  return out + "]";
}

// Enough of a set to rebuild it when it is an interval or a box; other sets
// are described by their kind, size and dimension count.
std::string describeSet(zelvaneSet* set) {
  if (auto* interval = dynamic_cast<zelvaneInterval*>(set)) {
    return "{\"kind\": \"interval\", \"lower\": " + std::to_string(interval->lowerBound) +
           ", \"upper\": " + std::to_string(interval->upperBound) + "}";
  }
  if (auto* box = dynamic_cast<zelvaneBox*>(set)) {
    const int dims = box->totNbDims();
    std::vector<int> lower(static_cast<size_t>(dims)), upper(static_cast<size_t>(dims));
    box->firstState(lower.data());
    for (int d = 0; d < dims; d++)
      upper[static_cast<size_t>(d)] = lower[static_cast<size_t>(d)] + box->cardinalbyDim(d) - 1;
    return "{\"kind\": \"box\", \"lower\": " + jsonInts(lower) + ", \"upper\": " + jsonInts(upper) + "}";
  }
  // An interval or box returned above. The product test comes before the union test.
  const char* kind = set->isProduct() ? "product" : set->isUnion() ? "union" : "set";
  return std::string("{\"kind\": \"") + kind + "\", \"cardinal\": " +
         std::to_string(set->cardinal()) + ", \"dims\": " + std::to_string(set->totNbDims()) + "}";
}

// What meta.json says of a model besides its sizes.
struct modelDescription {
  const char* criterion = "unknown";
  // This stays NaN, and so null in the file, for every criterion except discounted.
  double discount = NAN;  // written as null
  bool minimises = false;
  std::string stateSet, actionSet;  // describeSet's JSON
};

// The first matching type wins; a model of none of these types keeps the criterion "unknown".
modelDescription describeModel(genericMDP& model) {
  modelDescription d;
  if (auto* discounted = dynamic_cast<discountedMDP*>(&model)) {
    d.criterion = "discounted";
    d.discount = discounted->discount();
  } else if (dynamic_cast<averageMDP*>(&model)) {
    d.criterion = "average";
  } else if (dynamic_cast<totalRewardMDP*>(&model)) {
    d.criterion = "total";
  } else if (dynamic_cast<finiteHorizonDiscountedMDP*>(&model)) {
    d.criterion = "finite-horizon-discounted";
  } else if (dynamic_cast<finiteHorizonMDP*>(&model)) {
    d.criterion = "finite-horizon";
  }
  d.minimises = model.minimises();
  d.stateSet = describeSet(model.getStateSpace());
  d.actionSet = describeSet(model.getActionSpace());
  return d;
}

std::string describeInterval(int64_t count) {
  // The upper bound is inclusive: 5 states give lower 0 and upper 4.
  return "{\"kind\": \"interval\", \"lower\": 0, \"upper\": " + std::to_string(count - 1) + "}";
}

// A state-major model's states and actions are numbered from 0: described
// as the intervals its per-action model (StateMajorModel.to_mdp) has.
modelDescription describeModel(const zelvane::stateMajorModel& model) {
  modelDescription d;
  switch (model.criterion()) {
    case zelvane::modelCriterion::discounted:
      d.criterion = "discounted";
      d.discount = model.discount();
      break;
    case zelvane::modelCriterion::average:
      d.criterion = "average";
      break;
    case zelvane::modelCriterion::total:
      d.criterion = "total";
      break;
  }
  d.minimises = model.minimises();
  d.stateSet = describeInterval(model.nbStates());
  d.actionSet = describeInterval(model.nbActions());
  return d;
}

void writeMeta(const modelDescription& d, int states, int actions, int64_t entries, bool wide,
               const std::string& prefix, outputFile& file) {
  // Only the prefix after its last '/' is kept, so meta.json names the binaries relative to its
  // own directory. For example "out/run1_" gives "run1_P.bin".
  std::string base = prefix.substr(prefix.find_last_of('/') == std::string::npos
                                       ? 0
                                       : prefix.find_last_of('/') + 1);
  std::string text = "{\n";
  text += "  \"format\": \"zelvane-petsc-binary\",\n";
  text += "  \"version\": 1,\n";
  text += std::string("  \"criterion\": \"") + d.criterion + "\",\n";
  text += std::string("  \"sense\": \"") + (d.minimises ? "min" : "max") + "\",\n";
  text += "  \"discount\": " + jsonNumber(d.discount) + ",\n";
  text += "  \"states\": " + std::to_string(states) + ",\n";
  text += "  \"actions\": " + std::to_string(actions) + ",\n";
  text += "  \"entries\": " + std::to_string(entries) + ",\n";
  text += std::string("  \"index64\": ") + (wide ? "true" : "false") + ",\n";
  text += "  \"transitions\": \"" + base + "P.bin\",\n";
  text += "  \"rewards\": \"" + base + "g.bin\",\n";
  text += "  \"state_set\": " + d.stateSet + ",\n";
  text += "  \"action_set\": " + d.actionSet + "\n";
  text += "}\n";
  // Same short-write and EINTR handling as regionWriter::flush, through the fd's own position.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error("cannot write " + file.path + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

// Checks every row, then writes the three files.
template <class Rows>
petscExportSummary exportRows(const Rows& m, const modelDescription& description,
                              const std::string& prefix, const petscExportOptions& options) {
  const int64_t entries = countEntries(m, options);
  const int64_t cells = static_cast<int64_t>(m.states()) * m.actions();
  // One width serves both files. It is wide when P's rows (S x A) or its entries, or g's cell
  // count, pass 32 bits; S and A alone are already within INT_MAX.
  const bool wide = options.index64 || petscNeedsIndex64(cells, m.states(), entries) ||
                    petscNeedsIndex64(m.states(), m.actions(), cells);

  // Files are created only after countEntries has passed, so a refused model creates none. If a
  // later create throws, the earlier files are removed by their destructors.
  outputFile transitions(prefix + "P.bin");
  outputFile rewards(prefix + "g.bin");
  outputFile meta(prefix + "meta.json");
  writeTransitions(m, entries, wide, transitions);
  writeRewards(m, wide, rewards);
  writeMeta(description, m.states(), m.actions(), entries, wide, prefix, meta);
  // All three files are closed before any is kept, so a close error leaves every file unkept and
  // all of them are removed.
  transitions.finish();
  rewards.finish();
  meta.finish();
  transitions.keep();
  rewards.keep();
  meta.keep();

  petscExportSummary summary;
  summary.states = m.states();
  summary.actions = m.actions();
  summary.entries = entries;
  summary.index64 = wide;
  return summary;
}

}  // namespace

// Strictly greater: a count equal to INT32_MAX still fits in 32 bits.
bool petscNeedsIndex64(int64_t rows, int64_t cols, int64_t entries) {
  return rows > INT32_MAX || cols > INT32_MAX || entries > INT32_MAX;
}

petscExportSummary exportPetsc(genericMDP& model, const std::string& prefix,
                               const petscExportOptions& options) {
  // Nothing changes the model while it is written (engine/modelUse.h).
  zelvane::engine::modelUse use(model);
  const modelShape m = checkModel(model);
  // perActionRows only references m, which lives until exportRows returns.
  return exportRows(perActionRows{m}, describeModel(model), prefix, options);
}

petscExportSummary exportPetsc(const zelvane::stateMajorModel& model, const std::string& prefix,
                               const petscExportOptions& options) {
  // The model's check below may only run once every state is filled, so completeness is tested
  // first.
  if (!model.complete())
    throw std::invalid_argument("the model has " + std::to_string(model.filledStates()) + " of its " +
                                std::to_string(model.nbStates()) + " states");
  if (model.nbStates() <= 0 || model.nbStates() > INT_MAX)
    throw std::invalid_argument("a model of " + std::to_string(model.nbStates()) +
                                " states cannot be written (1 to 2^31 - 1 states)");
  // Offsets that decrease or columns out of range would send the writer
  // outside the arrays: the model's own check first (once per model).
  if (zelvane::modelFault f = model.check())
    throw std::invalid_argument("the model's " + f.field + ": " + f.message);
  // stateMajorRows only references model, which the caller keeps alive for the call.
  return exportRows(stateMajorRows{model}, describeModel(model), prefix, options);
}
