/*
 * Builds the library's model from raw state-major arrays, times that build in three fill orders,
 * measures matrix storage, and runs a fused value-iteration loop straight on the raw arrays. A
 * build always goes makeEmptyModel, then addRow and R->setEntry for the entries, then finishModel
 * over the filled matrices, and for timed builds packModel last. ourModel owns its sets, its
 * matrices and the discounted model, and its destructor frees them all.
 */
#include "benchModel.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "mdp/discountedMDP.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"

ourModel::~ourModel() {
  // The discounted model is deleted before the sets and matrices it was created over.
  delete mdp;
  for (sparseMatrix* p : P) delete p;
  delete R;
  delete states;
  delete actions;
}

ourModel* makeEmptyModel(int n, int A, int boxSide0, int boxSide1) {
  ourModel* m = new ourModel();
  // With boxSide0 > 0 the states are the 2-D box boxSide0 x boxSide1 and n is not read here;
  // otherwise they are the interval [0, n-1], e.g. n = 6 gives [0, 5].
  if (boxSide0 > 0) {
    int sizes[2] = {boxSide0, boxSide1};
    m->states = new zelvaneBox(2, sizes);
  } else {
    m->states = new zelvaneInterval(0, n - 1);
  }
  m->actions = new zelvaneInterval(0, A - 1);
  m->P.reserve(A);
  // One n x n transition matrix per action; R is n states by A actions.
  for (int a = 0; a < A; a++) m->P.push_back(new sparseMatrix(n));
  m->R = new sparseMatrix(n, A);
  return m;
}

void addRow(ourModel* m, int s, int a, const int* cols, const double* vals, int len) {
  sparseMatrix* P = m->P[a];
  // A refused setEntry is raised as bad_alloc, so a caller holding the model in a unique_ptr frees
  // the partial model.
  for (int k = 0; k < len; k++)
    if (!P->setEntry(s, cols[k], vals[k])) throw std::bad_alloc();
}

void finishModel(ourModel* m, double gamma, bool minimise) {
  m->mdp = new discountedMDP(minimise ? "min" : "max", m->states, m->actions, m->P, m->R, gamma);
}

namespace {

// The transitions and rewards state by state: all actions of a state, then
// the next state.
void fillByState(ourModel* m, const rawModel& raw) {
  const int A = raw.A;
  for (int s = 0; s < raw.n; s++) {
    for (int a = 0; a < A; a++) {
      // Row (s, a) of the flat layout is s*A + a: with A = 3, state 2 under action 1 is row 7,
      // entries rowptr[7] .. rowptr[8]-1.
      const long long row = static_cast<long long>(s) * A + a;
      const long long lo = raw.rowptr[row];
      addRow(m, s, a, raw.cols + lo, raw.vals + lo, static_cast<int>(raw.rowptr[row + 1] - lo));
      if (!m->R->setEntry(s, a, raw.rewards[row])) throw std::bad_alloc();
    }
  }
}

}  // namespace

ourModel* buildModel(const rawModel& raw) {
  // The unique_ptr frees the half-built model if a fill throws; release hands ownership to the
  // caller only on success.
  std::unique_ptr<ourModel> m(makeEmptyModel(raw.n, raw.A, raw.boxSide0, raw.boxSide1));
  fillByState(m.get(), raw);
  finishModel(m.get(), raw.gamma, raw.minimise);
  return m.release();
}

void packModel(ourModel* m) {
  for (sparseMatrix* p : m->P) p->pack();
  m->R->pack();
}

namespace {

void addRewards(ourModel* m, const rawModel& raw) {
  for (int s = 0; s < raw.n; s++)
    for (int a = 0; a < raw.A; a++)
      if (!m->R->setEntry(s, a, raw.rewards[static_cast<long long>(s) * raw.A + a])) throw std::bad_alloc();
}

// One setEntry of an out-of-turn fill: entry `col`, `val` of row s of P[a].
struct fillStep {
  int s;
  int a;
  int col;
  double val;
};

// The out-of-turn order (entry k of every row of every matrix, then entry
// k + 1), handed out in slices: finding the next entry reads the raw
// arrays with a stride, which would take longer than storing it.
class outOfTurnWalk {
 public:
  // rows_ counts the rows of all matrices together, n*A.
  explicit outOfTurnWalk(const rawModel& raw) : raw_(raw), rows_(static_cast<long long>(raw.n) * raw.A) {}
  // The next steps, at most `most` of them; empty at the end.
  void next(std::vector<fillStep>& steps, size_t most) {
    steps.clear();
    // k_ and row_ persist between calls, so a slice can stop in mid-pass and the next call resumes
    // there. Pass k takes entry k of each row that has one, and more_ records whether any row did.
    // Rows of lengths 2, 0, 1 give pass 0 = rows 0 and 2, pass 1 = row 0, pass 2 = nothing, so k_
    // becomes -1 and every later call returns empty.
    while (steps.size() < most && k_ >= 0) {
      for (; row_ < rows_ && steps.size() < most; row_++) {
        const long long at = raw_.rowptr[row_] + k_;
        if (at >= raw_.rowptr[row_ + 1]) continue;
        more_ = true;
        steps.push_back({static_cast<int>(row_ / raw_.A), static_cast<int>(row_ % raw_.A), raw_.cols[at], raw_.vals[at]});
      }
      if (row_ == rows_) {
        k_ = more_ ? k_ + 1 : -1;
        more_ = false;
        row_ = 0;
      }
    }
  }

 private:
  const rawModel& raw_;
  const long long rows_;
  long long k_ = 0;  // -1 once a pass found nothing
  long long row_ = 0;
  bool more_ = false;
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

double timedBuildIn(const rawModel& raw, fillOrder order) {
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<ourModel> m(makeEmptyModel(raw.n, raw.A, raw.boxSide0, raw.boxSide1));
  const int A = raw.A;
  auto row = [&](int s, int a) { return static_cast<long long>(s) * A + a; };
  if (order == fillOrder::byState) {
    fillByState(m.get(), raw);
  } else if (order == fillOrder::byAction) {
    for (int a = 0; a < A; a++)
      for (int s = 0; s < raw.n; s++) {
        const long long lo = raw.rowptr[row(s, a)];
        addRow(m.get(), s, a, raw.cols + lo, raw.vals + lo, static_cast<int>(raw.rowptr[row(s, a) + 1] - lo));
      }
    addRewards(m.get(), raw);
  }
  if (order != fillOrder::outOfTurn) {
    finishModel(m.get(), raw.gamma, raw.minimise);
    packModel(m.get());
    return since(t0);
  }
  // The clock covers sets and empty matrices so far; arranging the slices is left out, and only
  // each slice's setEntry loop is added.
  double elapsed = since(t0);
  outOfTurnWalk walk(raw);
  std::vector<fillStep> steps;
  for (;;) {
    walk.next(steps, size_t(1) << 16);
    if (steps.empty()) break;
    const auto t1 = std::chrono::steady_clock::now();
    for (const fillStep& e : steps)
      if (!m->P[e.a]->setEntry(e.s, e.col, e.val)) throw std::bad_alloc();
    elapsed += since(t1);
  }
  const auto t2 = std::chrono::steady_clock::now();
  addRewards(m.get(), raw);
  finishModel(m.get(), raw.gamma, raw.minimise);
  packModel(m.get());
  return elapsed + since(t2);
}

// Only the matrices count; the sets and the discounted model are not included.
long long modelStorageBytes(const ourModel* m) {
  long long bytes = m->R->storageBytes();
  for (const sparseMatrix* p : m->P) bytes += p->storageBytes();
  return bytes;
}

namespace {

template <bool isMin>
int fusedLoop(const rawModel& raw, double epsilon, int maxIter, double* values,
              int* policy, double* distance) {
  const int n = raw.n;
  const int A = raw.A;
  const double beta = raw.gamma;
  const long long* rowptr = raw.rowptr;
  const int* cols = raw.cols;
  const double* vals = raw.vals;
  const double* rew = raw.rewards;
  // calloc zeroes the first input vector; asking for at least one element keeps n = 0 from a
  // zero-size request.
  double* prev = static_cast<double*>(calloc(n > 0 ? n : 1, sizeof(double)));
  double* next = static_cast<double*>(calloc(n > 0 ? n : 1, sizeof(double)));
  if (prev == nullptr || next == nullptr) throw std::bad_alloc();
  for (int s = 0; s < n; s++) policy[s] = 0;
  // Stop threshold (1-beta)*epsilon/(2*beta): beta = 0.9 and epsilon = 0.01 give 0.001/1.8 ≈
  // 0.000556.
  const double theta = ((1.0 - beta) * epsilon) / (beta + beta);
  // chosen lives outside the state loop: when no action strictly improves on the extreme start
  // value, the previous state's choice is kept.
  int chosen = 0;
  int k = 0;
  double d;
  for (;;) {
    k++;
    // Rows of consecutive (s, a) pairs are contiguous, so e runs on from row to row; end[a] is
    // rowptr[s*A+a+1].
    long long e = 0;  // entries of a state follow each other: one running index
    for (int s = 0; s < n; s++) {
      double best = isMin ? DBL_MAX : -DBL_MAX;
      const double* r = rew + static_cast<long long>(s) * A;
      const long long* end = rowptr + static_cast<long long>(s) * A + 1;
      for (int a = 0; a < A; a++) {
        const long long stop = end[a];
        double sum = 0.0;
        for (; e < stop; e++) sum += prev[cols[e]] * vals[e];
        offerAction<isMin>(sum * beta + r[a], a, best, chosen);
      }
      next[s] = best;
      policy[s] = chosen;
    }
    d = 0.0;
    for (int s = 0; s < n; s++) {
      const double diff = std::fabs(next[s] - prev[s]);
      if (diff > d) d = diff;
    }
    // Written negated so that a NaN distance also stops the loop.
    if (!(d > theta && k < maxIter)) break;
    // The new values become the next sweep's input; on exit next holds the last sweep.
    std::swap(next, prev);
  }
  for (int s = 0; s < n; s++) values[s] = next[s];
  free(prev);
  free(next);
  *distance = d;
  return k;
}

}  // namespace

int fusedValueIteration(const rawModel& raw, double epsilon, int maxIter,
                        double* values, int* policy, double* distance) {
  // The direction of comparison is chosen once, so the inner loop carries no runtime branch on it.
  return raw.minimise ? fusedLoop<true>(raw, epsilon, maxIter, values, policy, distance)
                      : fusedLoop<false>(raw, epsilon, maxIter, values, policy, distance);
}
