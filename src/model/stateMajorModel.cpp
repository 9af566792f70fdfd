/*
 * Holds an MDP in compressed-row form with one row per state-action pair, numbered s*A + a: row
 * offsets, column indices 4 or 8 bytes wide, transition values and one reward per row. A model
 * either owns its arrays, which are allocated by the first constructor and then filled by
 * appendStates one block of states at a time or copied whole by fromModel, or is a view over
 * caller arrays that it never frees or changes. appendStates and check validate the structure and
 * cache a pass in `checked`. Each solver builds a modelView over the model, hands it to an engine
 * routine, and wraps the result through `reported`, which times the run and attaches its report.
 */
#include "model/stateMajorModel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/engine/backwardInduction.h"
#include "mdp/engine/discountedSolvers.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/undiscountedSolvers.h"
#include "mdp/engine/solveContext.h"
#include "mdp/totalRewardMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace zelvane {
namespace {

// Largest state count: row indices s*A + a and the offset table must fit
// in 64 bits with room to spare.
constexpr int64_t kMostRows = int64_t(1) << 60;

// The product states * actions is never formed: dividing the limit instead avoids overflow, so
// with 4 actions up to 2^58 states pass. The negated range test also refuses a NaN discount. The
// discount is checked only for the discounted criterion.
void checkSizes(int64_t states, int actions, modelCriterion criterion, double discount) {
  if (states < 0) throw std::invalid_argument("the state count must not be negative");
  if (actions < 1) throw std::invalid_argument("a model needs at least one action");
  if (states > kMostRows / actions) throw std::invalid_argument("too many states and actions");
  if (criterion == modelCriterion::discounted && !(discount >= 0.0 && discount < 1.0))
    throw std::invalid_argument("the discount factor must lie in [0, 1)");
}

// Any width other than 4 is read as 64-bit entries.
int64_t columnAt(const void* cols, int width, int64_t k) {
  return width == 4 ? static_cast<const int32_t*>(cols)[k] : static_cast<const int64_t*>(cols)[k];
}

// Text longer than the 200-byte buffer is cut by snprintf. Each call passes all three arguments,
// so a format that prints a double puts 0 in the unused integer slot to place it third.
std::string describe(const char* format, long long a, long long b = 0, double x = 0.0) {
  char text[200];
  snprintf(text, sizeof text, format, a, b, x);
  return text;
}

// The first fault of the rows [0, rows) of a compressed-row block:
// offsets from 0 that never decrease, columns in [0, S), finite values;
// with `stochastic`, nonnegative values summing to 1 within 1e-10
// (relative) in every row. `rowBase` numbers the rows in messages.
modelFault blockFault(int64_t rows, const int64_t* off, const void* cols, int width,
                      const double* vals, int64_t S, bool stochastic, int64_t rowBase) {
  // Once the first offset is 0 and offsets never decrease up to `total`, every offset lies in [0,
  // total]. So no column or value is read from outside the block.
  if (off[0] != 0) return {"rowOffsets", describe("the first offset is %lld, not 0", off[0])};
  // The arrays hold off[rows] entries: an offset past it (a damaged file)
  // is refused before any entry of its row is read.
  const int64_t total = off[rows];
  for (int64_t i = 0; i < rows; i++) {
    const int64_t lo = off[i], hi = off[i + 1];
    if (hi < lo)
      return {"rowOffsets", describe("offsets decrease at row %lld (%lld before it)", rowBase + i, lo)};
    if (hi > total)
      return {"rowOffsets", describe("the offset after row %lld is %lld, past the last entry", rowBase + i, hi)};
    double sum = 0.0;
    for (int64_t k = lo; k < hi; k++) {
      const int64_t c = columnAt(cols, width, k);
      if (c < 0 || c >= S)
        return {"columns", describe("entry %lld holds column %lld, outside [0, number of states)", k, c)};
      const double x = vals[k];
      if (!std::isfinite(x)) return {"values", describe("entry %lld (row %lld) is %g", k, rowBase + i, x)};
      if (stochastic && x < 0.0)
        return {"values", describe("entry %lld (row %lld) is negative: %g", k, rowBase + i, x)};
      sum += x;
    }
    // The negated comparison also refuses a NaN sum. For example, a row summing to 1 - 1e-10
    // passes, while one summing to 0.99999999 is reported.
    if (stochastic && !(std::fabs(sum - 1.0) <= 1e-10))
      return {"values", describe("row %lld sums to %.17g, not 1", rowBase + i, 0, sum)};
  }
  // An empty modelFault tests false; callers use `if (fault)` to detect a refusal.
  return {};
}

// The first reward cell that is NaN or infinite; `base` numbers the cells
// in messages.
modelFault rewardFault(int64_t cells, const double* r, int64_t base) {
  for (int64_t k = 0; k < cells; k++)
    if (!std::isfinite(r[k])) return {"rewards", describe("cell %lld is %g", base + k, 0, r[k])};
  return {};
}

}  // namespace

// Owning form: columns are stored 4 bytes wide whenever the state count fits in int32. The reward
// block gets at least one cell so malloc is never asked for zero bytes. offsets[0] is set so the
// first appendStates finds 0 entries already stored.
stateMajorModel::stateMajorModel(int64_t states, int actions, modelCriterion criterion,
                                 bool minimise, double discount)
    : S(states), A(actions), crit(criterion), isMin(minimise), beta(discount), owned(true),
      width(states <= INT32_MAX ? 4 : 8), filled(0), offsets(nullptr), cols(nullptr),
      vals(nullptr), rew(nullptr) {
  checkSizes(states, actions, criterion, discount);
  const size_t rows = static_cast<size_t>(states) * actions;
  offsets = static_cast<int64_t*>(malloc((rows + 1) * sizeof(int64_t)));
  rew = static_cast<double*>(malloc((rows > 0 ? rows : 1) * sizeof(double)));
  if (offsets == nullptr || rew == nullptr) {
    free(offsets);
    free(rew);
    throw std::bad_alloc();
  }
  offsets[0] = 0;
}

// View form: `filled` equals the state count, so the model is complete at once, but nothing is
// validated until check runs. appendStates refuses to write here, and the destructor frees
// nothing.
stateMajorModel::stateMajorModel(int64_t states, int actions, const int64_t* rowOffsets,
                                 const void* columns, int columnWidth, const double* values,
                                 const double* rewards, modelCriterion criterion, bool minimise,
                                 double discount)
    : S(states), A(actions), crit(criterion), isMin(minimise), beta(discount), owned(false),
      width(columnWidth), filled(states), offsets(const_cast<int64_t*>(rowOffsets)),
      cols(const_cast<void*>(columns)), vals(const_cast<double*>(values)),
      rew(const_cast<double*>(rewards)) {
  checkSizes(states, actions, criterion, discount);
  if (columnWidth != 4 && columnWidth != 8)
    throw std::invalid_argument("column indices must be 4 or 8 bytes wide");
  if (rowOffsets == nullptr || (rewards == nullptr && states > 0))
    throw std::invalid_argument("the row offsets and the rewards must be given");
  // The last offset is read only after rowOffsets is known to be non-null. Columns and values may
  // be absent only when there are no entries.
  if ((columns == nullptr || values == nullptr) && rowOffsets[states * actions] != 0)
    throw std::invalid_argument("the columns and values of the entries must be given");
}

// The criterion comes from the dynamic type, with discountedMDP tried first. Entries are counted
// before allocating, so a single reserveEntries call sizes the arrays. The unique_ptr frees the
// partly built model if that call throws.
stateMajorModel* stateMajorModel::fromModel(genericMDP& model, const char* who) {
  modelCriterion criterion;
  double discount = 0.0;
  if (auto* d = dynamic_cast<discountedMDP*>(&model)) {
    criterion = modelCriterion::discounted;
    discount = d->discount();
  } else if (dynamic_cast<averageMDP*>(&model) != nullptr) {
    criterion = modelCriterion::average;
  } else if (dynamic_cast<totalRewardMDP*>(&model) != nullptr) {
    criterion = modelCriterion::total;
  } else {
    fprintf(stderr, "Error in %s: only discounted, average and total reward models have a state-major form.\n", who);
    return nullptr;
  }
  modelView v;
  if (!v.build(model, who)) return nullptr;
  if (v.nbActions == 0) {
    fprintf(stderr, "Error in %s: the model has no action.\n", who);
    return nullptr;
  }
  const int n = v.nbStates;
  const int m = v.nbActions;
  int64_t entries = 0;
  for (int s = 0; s < n; s++)
    for (int a = 0; a < m; a++) entries += v.rowLength(s, a);
  std::unique_ptr<stateMajorModel> out(
      new stateMajorModel(n, m, criterion, model.minimises(), discount));
  if (!out->reserveEntries(entries)) throw std::bad_alloc();
  // The state count is an int here, so the constructor chose 4-byte columns and this cast matches
  // the stored width.
  int32_t* c = static_cast<int32_t*>(out->cols);
  int64_t at = 0;
  for (int s = 0; s < n; s++) {
    for (int a = 0; a < m; a++) {
      const int64_t row = static_cast<int64_t>(s) * m + a;
      const int len = v.rowLength(s, a);
      if (len > 0) {
        memcpy(c + at, v.rowColumns(s, a), static_cast<size_t>(len) * sizeof(int32_t));
        memcpy(out->vals + at, v.rowValues(s, a), static_cast<size_t>(len) * sizeof(double));
      }
      at += len;
      // Offsets are running totals, so row r spans [offsets[r], offsets[r+1]). The constructor
      // already set offsets[0].
      out->offsets[row + 1] = at;
      out->rew[row] = v.rewardOf(s, a);
    }
  }
  // `filled` is set only after every row is written. `checked` stays unset, so the first check()
  // validates the copy.
  out->filled = n;
  return out.release();
}

stateMajorModel::~stateMajorModel() {
  if (!owned) return;
  free(offsets);
  free(cols);
  free(vals);
  free(rew);
}

// Growth is the larger of 1.5 times the capacity and the request: with capacity 1000, asking for
// 1100 gives 1500, while asking for 2000 gives 2000. If the second realloc fails, capacity is left
// unchanged, so a later call retries both arrays.
bool stateMajorModel::reserveEntries(int64_t entries) {
  if (entries <= capacity) return true;
  // Half as much again: realloc moves large blocks by remapping their
  // pages, so growing costs no copy, and the spare room is given back when
  // the last state comes in.
  int64_t want = capacity + capacity / 2;
  if (want < entries) want = entries;
  void* c = realloc(cols, static_cast<size_t>(want) * width);
  if (c == nullptr) return false;
  cols = c;
  void* v = realloc(vals, static_cast<size_t>(want) * sizeof(double));
  if (v == nullptr) return false;  // cols is larger than needed: harmless
  vals = static_cast<double*>(v);
  capacity = want;
  return true;
}

// Appends the rows of the next `count` states and returns the first fault found, or an empty fault
// once the block is stored.
modelFault stateMajorModel::appendStates(int64_t count, const int64_t* indptr,
                                         const void* indices, int indexWidth,
                                         const double* data, const double* rewards) {
  if (!owned) throw std::logic_error("appendStates on a view of arrays the model does not own");
  if (count < 0 || count > S - filled) throw std::logic_error("appendStates past the last state");
  if (indexWidth != 4 && indexWidth != 8)
    throw std::invalid_argument("column indices must be 4 or 8 bytes wide");
  // For example, with A = 3, filled = 2 and count = 4, this block fills rows 6 to 17.
  const int64_t rows = count * A;
  const int64_t base = filled * A;
  // The block is copied first and the copy checked: the caller's arrays
  // may change while they are read (another thread writing them, the
  // interpreter lock being released), and what the solvers read must be
  // what passed the check. The last offset is read once.
  const int64_t entries = indptr[rows];
  // Once this test passes, off[0] is 0 after the copy below, so the shift at the end restores
  // offsets[base] to `at`, even on a refused block.
  if (indptr[0] != 0) return {"rowOffsets", describe("the first offset is %lld, not 0", indptr[0])};
  if (entries < 0) return {"rowOffsets", describe("the last offset is %lld, negative", entries)};
  // `at` is the number of entries stored so far; the new block's entries go right after them.
  const int64_t at = offsets[base];
  if (!reserveEntries(at + entries)) throw std::bad_alloc();
  int64_t* off = offsets + base;  // offsets relative to the block until checked
  for (int64_t i = 0; i < rows; i++) off[i] = indptr[i];
  // The end offset is set from the single read above, so the copied sizes and the checked offsets
  // agree even if indptr changed meanwhile.
  off[rows] = entries;
  modelFault fault;
  // With equal widths, columns are copied in bulk and their range is checked afterwards by
  // blockFault. Otherwise each column is range-checked while converting, whether narrowing or
  // widening.
  if (indexWidth == width) {
    if (entries > 0) memcpy(static_cast<char*>(cols) + at * width, indices, static_cast<size_t>(entries) * width);
  } else {
    // 64-bit columns narrowed: a column is checked before it is narrowed.
    for (int64_t k = 0; k < entries && !fault; k++) {
      const int64_t c = columnAt(indices, indexWidth, k);
      if (c < 0 || c >= S)
        fault = {"columns", describe("entry %lld holds column %lld, outside [0, number of states)", k, c)};
      else if (width == 4)
        static_cast<int32_t*>(cols)[at + k] = static_cast<int32_t>(c);
      else
        static_cast<int64_t*>(cols)[at + k] = c;
    }
  }
  if (entries > 0) memcpy(vals + at, data, static_cast<size_t>(entries) * sizeof(double));
  memcpy(rew + base, rewards, static_cast<size_t>(rows) * sizeof(double));
  // The check runs on the stored copies and does not require rows to sum to 1; a check(true) call
  // verifies that.
  if (!fault)
    fault = blockFault(rows, off, static_cast<char*>(cols) + at * width, width, vals + at, S, false, base);
  if (!fault) fault = rewardFault(rows, rew + base, base);
  // Offsets are shifted to absolute positions before any fault is returned. A refused block
  // therefore leaves offsets[base] as it was, and the next append reuses the same place,
  // overwriting the copied data.
  for (int64_t i = 0; i <= rows; i++) off[i] += at;
  if (fault) return fault;  // nothing appended: filled is unchanged
  filled += count;
  // The shrink asks for at least one element so realloc is never given size 0.
  if (filled == S && capacity > at + entries) {
    // The last block: give the spare room back (shrinking never fails in
    // practice; if it does, the larger blocks stay).
    const int64_t n = at + entries > 0 ? at + entries : 1;
    if (void* c = realloc(cols, static_cast<size_t>(n) * width)) cols = c;
    if (void* v = realloc(vals, static_cast<size_t>(n) * sizeof(double))) vals = static_cast<double*>(v);
    capacity = n;
  }
  // Each block was checked on its way in.
  if (filled == S) checked = true;
  return {};
}

// The cached pass is used only for a plain structural check. A stochastic check or `again` always
// rescans the rows of the filled states, and `checked` is cleared first, so a failure leaves it
// unset. A pass marks the model checked only when every state is present.
modelFault stateMajorModel::check(bool stochastic, bool again) const {
  if (checked && !stochastic && !again) return {};
  checked = false;
  const int64_t rows = filled * A;
  if (modelFault f = blockFault(rows, offsets, cols, width, vals, S, stochastic, 0)) return f;
  if (modelFault f = rewardFault(rows, rew, 0)) return f;
  if (complete()) checked = true;
  return {};
}

// The flag is cached in an atomic, with -1 meaning not yet known. Concurrent first callers may
// each compute it, but they store the same value, so relaxed ordering is enough. Models with
// 8-byte columns always report false.
bool stateMajorModel::scatteredReads() const {
  int known = scattered.load(std::memory_order_relaxed);
  if (known < 0) {
    known = width == 4 && sparseMatrix::scatteredColumns(columns32(), nbEntries(), S) ? 1 : 0;
    scattered.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

namespace {

const char* criterionName(modelCriterion c) {
  return c == modelCriterion::discounted ? "discounted" : c == modelCriterion::average ? "average" : "total reward";
}

// Marks the solution's average-cost line on with the gain estimate.
feedbackSolutionMDP* withGain(feedbackSolutionMDP* sol, double gain) {
  if (sol != nullptr) {
    sol->setIndAvg(true);
    sol->setAvgCost(gain);
  }
  return sol;
}

}  // namespace

// A mismatch prints, for example, "solves only a discounted model, not an average one"; the "n" is
// added before "average". A matching model still needs a modelView that builds.
bool stateMajorModel::solvable(modelCriterion wanted, const char* who, modelView& v) const {
  if (crit != wanted) {
    fprintf(stderr, "Error in %s: solves only a%s %s model, not a%s %s one. No solution returned.\n", who,
            wanted == modelCriterion::average ? "n" : "", criterionName(wanted),
            crit == modelCriterion::average ? "n" : "", criterionName(crit));
    return false;
  }
  return v.build(*this, who);
}

namespace {

// Runs solver(context, end) for a solve that may go ahead, timing it, and
// reports where it ended.
template <class Solver>
solved<feedbackSolutionMDP> reported(const solveOptions& options, Solver solver) {
  solved<feedbackSolutionMDP> r;
  const engine::stopwatch clock;
  engine::solveContext run(options);
  engine::iterationEnd end;
  r.solution.reset(solver(run, end));
  if (r.solution) r.report = engine::reportOf(end, clock.seconds());
  return r;
}

}  // namespace

// Average and total models go to the undiscounted solver, which starts from zero and ignores
// `start`. For discounted models, `start` supplies nbStates values, and a null start means zeros.
solved<feedbackSolutionMDP> stateMajorModel::valueIteration(double epsilon, int maxIter,
                                                            const double* start,
                                                            const solveOptions& options) const {
  const char* who = "stateMajorModel::valueIteration";
  if (crit != modelCriterion::discounted)
    return undiscountedSolve(false, false, epsilon, maxIter, 0.0, 0, who, options);
  modelView v;
  if (!solvable(modelCriterion::discounted, who, v)) return {};
  cArray<double> prev = zeroed<double>(v.nbStates);
  if (start != nullptr && v.nbStates > 0)
    memcpy(prev.get(), start, static_cast<size_t>(v.nbStates) * sizeof(double));
  return reported(options, [&](engine::solveContext& run, engine::iterationEnd& end) {
    return engine::discountedValueIteration(run, v, isMin, beta, epsilon, maxIter, prev, end);
  });
}

// Gauss-Seidel is offered only for the discounted criterion.
solved<feedbackSolutionMDP> stateMajorModel::valueIterationGS(double epsilon, int maxIter,
                                                              const solveOptions& options) const {
  const char* who = "stateMajorModel::valueIterationGS";
  modelView v;
  if (!solvable(modelCriterion::discounted, who, v)) return {};
  return reported(options, [&](engine::solveContext& run, engine::iterationEnd& end) {
    return engine::discountedGaussSeidel(run, v, isMin, beta, epsilon, maxIter, 0, end);
  });
}

solved<feedbackSolutionMDP> stateMajorModel::relativeValueIteration(
    double epsilon, int maxIter, const solveOptions& options) const {
  const char* who = "stateMajorModel::relativeValueIteration";
  modelView v;
  if (!solvable(modelCriterion::average, who, v)) return {};
  // With no states, reference state 0 does not exist, so the run is refused before any solve.
  if (v.nbStates == 0) {
    fprintf(stderr, "Error in %s: the reference state 0 is outside [0, 0). No solution returned.\n", who);
    return {};
  }
  return reported(options, [&](engine::solveContext& run, engine::iterationEnd& end) {
    double g = 0.0;
    // Every action index below nbActions has its rows.
    feedbackSolutionMDP* sol = engine::relativeValueIteration(
        run, v, isMin, 0, epsilon, maxIter, [](int) { return true; }, end, g);
    return withGain(sol, g);
  });
}

solved<feedbackSolutionMDP> stateMajorModel::policyIterationModified(
    double epsilon, int maxIter, double delta, int maxInIter, const double* start,
    const solveOptions& options) const {
  const char* who = "stateMajorModel::policyIterationModified";
  if (crit != modelCriterion::discounted)
    return undiscountedSolve(true, false, epsilon, maxIter, delta, maxInIter, who, options);
  modelView v;
  if (!solvable(modelCriterion::discounted, who, v)) return {};
  // A caller's start vector takes the place of the engine's standard start. The outer tolerance
  // passed to the engine is stopThreshold(beta, epsilon), not epsilon itself.
  cArray<double> W = zeroed<double>(v.nbStates);
  if (start != nullptr) {
    if (v.nbStates > 0) memcpy(W.get(), start, static_cast<size_t>(v.nbStates) * sizeof(double));
  } else {
    engine::standardStart(v, isMin, beta, W.get());
  }
  const engine::policyIterationSettings settings{engine::stopThreshold(beta, epsilon), maxIter,
                                                 delta, maxInIter, false};
  return reported(options, [&](engine::solveContext& run, engine::iterationEnd& end) {
    // Every action of the policy is one of the model's (at least one).
    return engine::discountedPolicyIteration(
        run, v, isMin, beta, settings, W, [](const auto*) { return true; }, end);
  });
}

solved<feedbackSolutionMDP> stateMajorModel::policyIterationModifiedAA(
    double epsilon, int maxIter, double delta, int maxInIter, const solveOptions& options) const {
  const char* who = "stateMajorModel::policyIterationModifiedAA";
  // On a non-average model, solvable is called only to print its criterion error; the result is
  // empty either way.
  if (crit != modelCriterion::average) {
    modelView v;
    solvable(modelCriterion::average, who, v);
    return {};
  }
  return undiscountedSolve(true, true, epsilon, maxIter, delta, maxInIter, who, options);
}

solved<feedbackSolutionMDP> stateMajorModel::undiscountedSolve(
    bool policyIteration, bool byIndex, double epsilon, int maxIter, double delta, int maxInIter,
    const char* who, const solveOptions& options) const {
  modelView v;
  if (!v.build(*this, who)) return {};
  // Only the average criterion uses the span distance and stores a gain; the total criterion
  // compares by largest entry and leaves the average-cost line off.
  const bool span = crit == modelCriterion::average;
  const engine::distanceKind kind = span ? engine::distanceKind::span : engine::distanceKind::largest;
  return reported(options, [&](engine::solveContext& run, engine::iterationEnd& end) {
    feedbackSolutionMDP* sol;
    if (policyIteration) {
      const engine::policyIterationSettings settings{epsilon, maxIter, delta, maxInIter, byIndex};
      // States and actions walk by index from 0 either way; every action
      // of a policy is one of the model's.
      sol = engine::undiscountedPolicyIteration(run, v, isMin, settings, kind, byIndex, 0,
                                                [](const auto*) { return true; }, end);
    } else {
      sol = engine::undiscountedValueIteration(run, v, isMin, epsilon, maxIter, kind, end);
    }
    if (sol == nullptr) return sol;
    return span ? withGain(sol, end.gain) : sol;
  });
}

// Works for any criterion. The `discounted` and `beta` arguments define the horizon criterion; the
// model's own discount factor is not used here, since the argument shadows it.
solved<nonStationarySolutionMDP> stateMajorModel::backwardInduction(
    int horizon, bool discounted, double beta, const solveOptions& options) const {
  const char* who = "stateMajorModel::backwardInduction";
  if (horizon < 0) {
    fprintf(stderr, "Error in %s: the horizon is %d, below 0. No solution returned.\n", who, horizon);
    return {};
  }
  modelView v;
  if (!v.build(*this, who)) return {};
  return engine::backwardInduction(v, isMin, engine::horizonCriterion{horizon, discounted, beta},
                                   options);
}

// Certified solving requires a discounted model and uses the model's own discount factor and
// direction.
certifiedSolved stateMajorModel::certifiedSolve(certifiedMethod method,
                                                const certifiedSettings& settings,
                                                const solveOptions& options) const {
  modelView v;
  if (!solvable(modelCriterion::discounted, "certifiedSolve", v)) return {};
  return zelvane::certifiedSolve(v, beta, isMin, method, settings, options);
}

}  // namespace zelvane
