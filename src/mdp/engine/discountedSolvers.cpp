#include "mdp/engine/discountedSolvers.h"

#include <cmath>

#include "solutions/feedbackSolutionMDP.h"

namespace zelvane {
namespace engine {

// Every sweep reads `prev` and writes `next`, then the two arrays trade
// places (no copy). The policy is the one chosen by the last sweep, the
// values are that sweep's results.
feedbackSolutionMDP* discountedValueIteration(solveContext& run, const modelView& v,
                                              bool minimise, double beta,
                                              double epsilon, int maxIter,
                                              cArray<double>& prev, iterationEnd& end) {
  cArray<double> next = zeroed<double>(v.nbStates);
  auto loop = [&](const visitOrder& order, bestActionChooser& choose, auto* pol) {
    return jacobiValueIteration(run, order, choose, discounted{v, beta},
                                stopThreshold(beta, epsilon), maxIter, prev, next, pol);
  };
  return greedyRun(run, v, minimise, prev, next, loop, end);
}

feedbackSolutionMDP* discountedGaussSeidel(solveContext& run, const modelView& v,
                                           bool minimise, double beta,
                                           double epsilon, int maxIter, int a0,
                                           iterationEnd& end) {
  const int n = v.nbStates;
  cArray<double> values = zeroed<double>(n);
  cArray<int> policy = zeroed<int>(n);
  std::unique_ptr<feedbackSolutionMDP> sol = emptySolution(n);

  bestActionChooser choose(minimise);
  const visitOrder byIndex(v, true, a0);
  const discounted q{v, beta};
  double* V = values.get();
  int* pol = policy.get();
  // Each sweep reads the values it has already updated; its distance is
  // the largest change it made.
  end = iterate(run, stopThreshold(beta, epsilon), maxIter, [&](double&) {
    double dist = 0.0;
    greedySweep(
        byIndex, choose, V, q,
        [&](int s, const bestActionChooser& c) {
          const double best = c.bestValue();
          const double old = V[s];
          V[s] = best;
          pol[s] = c.chosenAction();
          const double change = std::fabs(best - old);
          if (change > dist) dist = change;
        },
        0, n);
    return dist;
  });
  return handOver(std::move(sol), policy, values);
}

void standardStart(const modelView& v, bool minimise, double beta, double* W) {
  const int n = v.nbStates;
  const int m = v.nbActions;
  double e = minimise ? -DBL_MAX : DBL_MAX;
  for (int ks = 0; ks < n; ks++) {
    const int s = v.state(ks);
    for (int ja = 0; ja < m; ja++) {
      const double r = v.rewardOf(s, v.action(ja));
      if (minimise ? (r > e) : (r < e)) e = r;
    }
  }
  for (int s = 0; s < n; s++) W[s] = e / (1.0 - beta);
}

}  // namespace engine
}  // namespace zelvane
