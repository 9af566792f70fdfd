// C entry points of the benchmark library, loaded by run.py with ctypes.
// Times are measured here, around the library calls only, with the steady
// clock; the solvers' completion lines are captured (fd 1 to a temporary
// file) to read their iteration counts and kept out of the bench output.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "benchModel.h"
#include "mdp/discountedMDP.h"
#include "solutions/feedbackSolutionMDP.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

rawModel makeRaw(int n, int A, double gamma, int minimise, int box0, int box1,
                 const long long* rowptr, const int* cols, const double* vals,
                 const double* rewards) {
  rawModel raw;
  raw.n = n;
  raw.A = A;
  raw.gamma = gamma;
  raw.minimise = minimise != 0;
  raw.boxSide0 = box0;
  raw.boxSide1 = box1;
  raw.rowptr = rowptr;
  raw.cols = cols;
  raw.vals = vals;
  raw.rewards = rewards;
  return raw;
}

// Runs f with stdout sent to a temporary file; returns the iteration count
// of the "Done %d iterations" line f printed (-1 when there is none).
template <class F>
int captured(F f, double* elapsed) {
  fflush(stdout);
  FILE* tmp = tmpfile();
  const int saved = dup(1);
  if (tmp == nullptr || saved < 0) {
    const auto t0 = clock_type::now();
    f();
    *elapsed = seconds(t0, clock_type::now());
    return -1;
  }
  dup2(fileno(tmp), 1);
  const auto t0 = clock_type::now();
  f();
  *elapsed = seconds(t0, clock_type::now());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  rewind(tmp);
  char line[512];
  int iterations = -1;
  while (fgets(line, sizeof line, tmp) != nullptr) {
    const char* at = strstr(line, "Done ");
    if (at != nullptr) iterations = atoi(at + 5);
  }
  fclose(tmp);
  return iterations;
}

void copyOut(feedbackSolutionMDP* sol, int n, double* values, int* policy) {
  if (sol == nullptr) return;
  if (values != nullptr) memcpy(values, sol->getValue(), sizeof(double) * n);
  if (policy != nullptr) memcpy(policy, sol->getAction(), sizeof(int) * n);
}

}  // namespace

extern "C" {

// Builds our model from the raw arrays; *elapsed receives the build time
// (sets, matrices filled with setEntry, reward, model). Null on failure.
void* zb_build(int n, int A, double gamma, int minimise, int box0, int box1,
               const long long* rowptr, const int* cols, const double* vals,
               const double* rewards, double* elapsed) {
  try {
    const rawModel raw = makeRaw(n, A, gamma, minimise, box0, box1, rowptr, cols, vals, rewards);
    const auto t0 = clock_type::now();
    ourModel* m = buildModel(raw);
    *elapsed = seconds(t0, clock_type::now());
    return m;
  } catch (const std::exception& e) {
    fprintf(stderr, "zb_build: %s\n", e.what());
    return nullptr;
  }
}

void zb_free(void* handle) { delete static_cast<ourModel*>(handle); }

long long zb_storage_bytes(void* handle) {
  return modelStorageBytes(static_cast<ourModel*>(handle));
}

// kind: 0 value iteration, 1 Gauss-Seidel, 2 modified policy iteration.
// Returns the solver's time in seconds (-1 when it returned nothing),
// *iterations the count it reported; values and policy may be null.
double zb_solve(void* handle, int kind, double epsilon, int maxIter, double delta,
                int maxInIter, double* values, int* policy, int* iterations) {
  ourModel* m = static_cast<ourModel*>(handle);
  feedbackSolutionMDP* sol = nullptr;
  double elapsed = 0.0;
  *iterations = captured(
      [&] {
        switch (kind) {
          case 0: sol = m->mdp->valueIteration(epsilon, maxIter); break;
          case 1: sol = m->mdp->valueIterationGS(epsilon, maxIter); break;
          default: sol = m->mdp->policyIterationModified(epsilon, maxIter, delta, maxInIter);
        }
      },
      &elapsed);
  if (sol == nullptr) return -1.0;
  copyOut(sol, sol->getSize(), values, policy);
  delete sol;
  return elapsed;
}

// The fused reference loop on the raw arrays; returns seconds.
double zb_fused_vi(int n, int A, double gamma, int minimise, const long long* rowptr,
                   const int* cols, const double* vals, const double* rewards,
                   double epsilon, int maxIter, double* values, int* policy,
                   int* iterations) {
  const rawModel raw = makeRaw(n, A, gamma, minimise, 0, 0, rowptr, cols, vals, rewards);
  double distance = 0.0;
  const auto t0 = clock_type::now();
  *iterations = fusedValueIteration(raw, epsilon, maxIter, values, policy, &distance);
  return seconds(t0, clock_type::now());
}

}  // extern "C"

// ------------------------------------------------------------ proposals
// Value iteration written as the library's solvers could write their sweep
// when both sets walk in index order: the same floating-point operations
// in the same order as valueIteration (so the same bits), with the rule's
// comparison fixed at compile time and the per-state reward row read once.
// It runs on the library's own modelView and matrices: it measures what a
// change of loop structure in the solvers would gain, nothing else.

#include <cfloat>
#include <cmath>
#include <vector>

#include "mdp/alglin.h"
#include "mdp/modelView.h"

namespace {

template <bool isMin>
int proposedLoop(const modelView& v, double beta, double epsilon, int maxIter,
                 double* prev, double* next, int* pol, double* distance) {
  const int n = v.nbStates;
  const int m = v.nbActions;
  std::vector<sparseMatrix*> P(m);
  for (int a = 0; a < m; a++) P[a] = v.matrix(a);
  const double theta = ((1.0 - beta) * epsilon) / (beta + beta);
  int chosen = 0;
  int k = 0;
  double d;
  for (;;) {
    k++;
    for (int s = 0; s < n; s++) {
      double best = isMin ? DBL_MAX : -DBL_MAX;
      const double* r = v.rewardRow(s);
      for (int a = 0; a < m; a++) {
        offerAction<isMin>(P[a]->evaluateValueState(prev, s) * beta + r[a], a, best, chosen);
      }
      next[s] = best;
      pol[s] = chosen;
    }
    d = Norm(next, prev, n);
    if (!(d > theta && k < maxIter)) break;
    std::swap(next, prev);
  }
  *distance = d;
  return k;
}

}  // namespace

extern "C" double zb_proposed_vi(void* handle, double gamma, int minimise, double epsilon,
                                 int maxIter, double* values, int* policy, int* iterations) {
  ourModel* m = static_cast<ourModel*>(handle);
  const auto t0 = clock_type::now();
  modelView v;
  if (!v.build(*m->mdp, "proposal") || !v.statesInOrder() || !v.actionsInOrder()) return -1.0;
  const int n = v.nbStates;
  std::vector<double> a(n, 0.0), b(n, 0.0);
  std::vector<int> pol(n, 0);
  double d = 0.0;
  *iterations = minimise ? proposedLoop<true>(v, gamma, epsilon, maxIter, a.data(), b.data(), pol.data(), &d)
                         : proposedLoop<false>(v, gamma, epsilon, maxIter, a.data(), b.data(), pol.data(), &d);
  const double elapsed = seconds(t0, clock_type::now());
  // After k sweeps the last one was written into b when k is odd, a otherwise.
  const std::vector<double>& last = (*iterations % 2 == 1) ? b : a;
  if (values != nullptr) memcpy(values, last.data(), sizeof(double) * n);
  if (policy != nullptr) memcpy(policy, pol.data(), sizeof(int) * n);
  return elapsed;
}
