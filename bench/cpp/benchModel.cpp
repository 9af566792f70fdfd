#include "benchModel.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "matrix/sparseMatrix.h"
#include "mdp/discountedMDP.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"

ourModel::~ourModel() {
  delete mdp;
  for (sparseMatrix* p : P) delete p;
  delete R;
  delete states;
  delete actions;
}

ourModel* makeEmptyModel(int n, int A, int boxSide0, int boxSide1) {
  ourModel* m = new ourModel();
  if (boxSide0 > 0) {
    int sizes[2] = {boxSide0, boxSide1};
    m->states = new zelvaneBox(2, sizes);
  } else {
    m->states = new zelvaneInterval(0, n - 1);
  }
  m->actions = new zelvaneInterval(0, A - 1);
  m->P.reserve(A);
  for (int a = 0; a < A; a++) m->P.push_back(new sparseMatrix(n));
  m->R = new sparseMatrix(n, A);
  return m;
}

void addRow(ourModel* m, int s, int a, const int* cols, const double* vals, int len) {
  sparseMatrix* P = m->P[a];
  for (int k = 0; k < len; k++)
    if (!P->setEntry(s, cols[k], vals[k])) throw std::bad_alloc();
}

void finishModel(ourModel* m, double gamma, bool minimise) {
  m->mdp = new discountedMDP(minimise ? "min" : "max", m->states, m->actions, m->P, m->R, gamma);
}

ourModel* buildModel(const rawModel& raw) {
  ourModel* m = makeEmptyModel(raw.n, raw.A, raw.boxSide0, raw.boxSide1);
  const int A = raw.A;
  for (int s = 0; s < raw.n; s++) {
    for (int a = 0; a < A; a++) {
      const long long row = static_cast<long long>(s) * A + a;
      const long long lo = raw.rowptr[row];
      addRow(m, s, a, raw.cols + lo, raw.vals + lo, static_cast<int>(raw.rowptr[row + 1] - lo));
      if (!m->R->setEntry(s, a, raw.rewards[row])) throw std::bad_alloc();
    }
  }
  finishModel(m, raw.gamma, raw.minimise);
  return m;
}

ourModel* buildModelIn(const rawModel& raw, fillOrder order) {
  if (order == fillOrder::byState) return buildModel(raw);
  ourModel* m = makeEmptyModel(raw.n, raw.A, raw.boxSide0, raw.boxSide1);
  const int A = raw.A;
  auto row = [&](int s, int a) { return static_cast<long long>(s) * A + a; };
  if (order == fillOrder::byAction) {
    for (int a = 0; a < A; a++)
      for (int s = 0; s < raw.n; s++) {
        const long long lo = raw.rowptr[row(s, a)];
        addRow(m, s, a, raw.cols + lo, raw.vals + lo, static_cast<int>(raw.rowptr[row(s, a) + 1] - lo));
      }
  } else {
    for (long long k = 0;; k++) {
      bool more = false;
      for (int s = 0; s < raw.n; s++)
        for (int a = 0; a < A; a++) {
          const long long at = raw.rowptr[row(s, a)] + k;
          if (at >= raw.rowptr[row(s, a) + 1]) continue;
          more = true;
          if (!m->P[a]->setEntry(s, raw.cols[at], raw.vals[at])) throw std::bad_alloc();
        }
      if (!more) break;
    }
  }
  for (int s = 0; s < raw.n; s++)
    for (int a = 0; a < A; a++)
      if (!m->R->setEntry(s, a, raw.rewards[row(s, a)])) throw std::bad_alloc();
  finishModel(m, raw.gamma, raw.minimise);
  return m;
}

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
  double* prev = static_cast<double*>(calloc(n > 0 ? n : 1, sizeof(double)));
  double* next = static_cast<double*>(calloc(n > 0 ? n : 1, sizeof(double)));
  if (prev == nullptr || next == nullptr) throw std::bad_alloc();
  for (int s = 0; s < n; s++) policy[s] = 0;
  const double theta = ((1.0 - beta) * epsilon) / (beta + beta);
  int chosen = 0;
  int k = 0;
  double d;
  for (;;) {
    k++;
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
    if (!(d > theta && k < maxIter)) break;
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
  return raw.minimise ? fusedLoop<true>(raw, epsilon, maxIter, values, policy, distance)
                      : fusedLoop<false>(raw, epsilon, maxIter, values, policy, distance);
}
