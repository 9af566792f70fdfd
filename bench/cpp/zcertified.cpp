// C entry point of the benchmark library for the solvers with certified
// bounds (loaded by certified.py with ctypes). Times are measured here,
// around the library call only.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "benchModel.h"
#include "mdp/discountedMDP.h"
#include "mdp/engine/certified.h"
#include "solutions/feedbackSolutionMDP.h"

extern "C" {

// method: 0 value iteration, 1 Gauss-Seidel, 2 modified policy iteration,
// 3 inexact policy iteration. Values (and the policy) must be within
// epsilon of the optimum. Returns seconds (-1 when no solution came back);
// out receives iterations, sweeps and the final gap; certified 1 or 0.
double zb_certified(void* handle, int method, double epsilon, int threads, int innerSweeps,
                    double* values, int* policy, double* out) {
  ourModel* m = static_cast<ourModel*>(handle);
  zelvane::certifiedSettings st;
  st.epsilon = epsilon;
  st.policyEpsilon = epsilon;
  if (innerSweeps > 0) st.innerSweeps = innerSweeps;
  zelvane::solveOptions options;
  options.threads = threads;
  zelvane::certifiedSolved run;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    run = zelvane::certifiedSolve(*m->mdp, static_cast<zelvane::certifiedMethod>(method), st,
                                  options);
  } catch (const std::exception& e) {
    fprintf(stderr, "zb_certified: %s\n", e.what());
  }
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  feedbackSolutionMDP* sol = run.solution.get();
  const zelvane::certifiedReport& outcome = run.report;
  if (sol == nullptr) return -1.0;
  const int n = sol->getSize();
  if (values != nullptr) memcpy(values, sol->getValue(), sizeof(double) * n);
  if (policy != nullptr) memcpy(policy, sol->getAction(), sizeof(int) * n);
  out[0] = outcome.iterations;
  out[1] = static_cast<double>(outcome.sweeps);
  out[2] = outcome.distance;
  out[3] = outcome.converged ? 1.0 : 0.0;
  return t;
}

}  // extern "C"
