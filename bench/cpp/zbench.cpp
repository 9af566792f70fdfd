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
// (sets, matrices filled with setEntry, reward, model, pack). Null on
// failure.
void* zb_build(int n, int A, double gamma, int minimise, int box0, int box1,
               const long long* rowptr, const int* cols, const double* vals,
               const double* rewards, double* elapsed) {
  try {
    const rawModel raw = makeRaw(n, A, gamma, minimise, box0, box1, rowptr, cols, vals, rewards);
    const auto t0 = clock_type::now();
    ourModel* m = buildModel(raw);
    packModel(m);
    *elapsed = seconds(t0, clock_type::now());
    return m;
  } catch (const std::exception& e) {
    fprintf(stderr, "zb_build: %s\n", e.what());
    return nullptr;
  }
}

// The build time in a fill order (timedBuildIn in benchModel.h), the model
// freed at once; -1 on failure.
double zb_build_time(int order, int n, int A, double gamma, int minimise, int box0, int box1,
                     const long long* rowptr, const int* cols, const double* vals,
                     const double* rewards) {
  try {
    const rawModel raw = makeRaw(n, A, gamma, minimise, box0, box1, rowptr, cols, vals, rewards);
    return timedBuildIn(raw, static_cast<fillOrder>(order));
  } catch (const std::exception& e) {
    fprintf(stderr, "zb_build_time: %s\n", e.what());
    return -1.0;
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
