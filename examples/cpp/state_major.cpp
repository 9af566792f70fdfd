// A queue with a choice of service speed, built as a state-major model and
// solved with certified bounds on two threads; the solve's options go in as
// a value and its report comes back as one.
//
// States 0..N-1 are queue lengths. Each step a customer arrives with
// probability p; action a serves one with probability mu[a] at cost c[a].
// The cost of a step is the queue length plus the service cost; the model
// minimises the discounted cost. The rows of each block of states are
// appended as they are made, so only one block is held besides the model.
//
//   build/main/examples/state_major [states]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/stateMajorModel.h"
#include "solutions/feedbackSolutionMDP.h"

int main(int argc, char** argv) {
  const int64_t N = argc > 1 ? std::atoll(argv[1]) : 20000;
  const int A = 3;
  const double p = 0.4, mu[A] = {0.2, 0.5, 0.8}, cost[A] = {0.0, 2.0, 6.0};

  zelvane::stateMajorModel model(N, A, zelvane::modelCriterion::discounted, /*minimise=*/true,
                                 /*discount=*/0.99);
  const int64_t block = 4096;
  std::vector<int64_t> indptr;
  std::vector<int32_t> cols;
  std::vector<double> vals, rewards;
  for (int64_t first = 0; first < N; first += block) {
    const int64_t stop = first + block < N ? first + block : N;
    indptr.assign(1, 0);
    cols.clear();
    vals.clear();
    rewards.clear();
    for (int64_t s = first; s < stop; s++) {
      for (int a = 0; a < A; a++) {  // row s*A + a: state s under action a
        const double up = s + 1 < N ? p * (1 - mu[a]) : 0.0;
        const double down = s > 0 ? (1 - p) * mu[a] : 0.0;
        if (up > 0) cols.push_back(static_cast<int32_t>(s + 1)), vals.push_back(up);
        if (down > 0) cols.push_back(static_cast<int32_t>(s - 1)), vals.push_back(down);
        cols.push_back(static_cast<int32_t>(s)), vals.push_back(1.0 - up - down);
        indptr.push_back(static_cast<int64_t>(cols.size()));
        rewards.push_back(static_cast<double>(s) + cost[a]);
      }
    }
    zelvane::modelFault fault = model.appendStates(stop - first, indptr.data(), cols.data(), 4,
                                                   vals.data(), rewards.data());
    if (fault) {
      std::fprintf(stderr, "block %lld refused: %s: %s\n", static_cast<long long>(first),
                   fault.field.c_str(), fault.message.c_str());
      return 1;
    }
  }

  zelvane::certifiedSettings settings;
  settings.epsilon = settings.policyEpsilon = 1e-6;
  zelvane::solveOptions options;
  options.threads = 2;
  int improvements = 0;
  options.observer = [&](int, double) {  // called on the solving thread
    improvements++;
    return true;
  };
  zelvane::certifiedSolved run =
      model.certifiedSolve(zelvane::certifiedMethod::automatic, settings, options);
  const std::unique_ptr<feedbackSolutionMDP>& solution = run.solution;
  const zelvane::certifiedReport& report = run.report;
  if (!solution || improvements != report.iterations) return 1;
  std::printf("%lld states, %lld entries: %s after %d improvements (%lld sweeps by %s), "
              "gap %.3g in %.3f s\n",
              static_cast<long long>(N), static_cast<long long>(model.nbEntries()),
              report.converged ? "certified" : "not certified", report.iterations, report.sweeps,
              zelvane::certifiedMethodName(report.method), report.distance, report.seconds);
  int64_t fastFrom = -1;
  for (int64_t s = 0; s < N && fastFrom < 0; s++)
    if (solution->getAction()[s] == A - 1) fastFrom = s;
  std::printf("V(0) = %.6f; the fastest service from queue length %lld on\n",
              solution->getValue()[0], static_cast<long long>(fastFrom));
  return report.converged ? 0 : 1;
}
