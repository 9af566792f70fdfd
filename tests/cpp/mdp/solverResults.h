#ifndef ZELVANE_TESTS_MDP_SOLVERRESULTS_H
#define ZELVANE_TESTS_MDP_SOLVERRESULTS_H

// Reading what the stationary solvers hand back: their solutions, the cost
// arrays of policyCost and their completion lines.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "solutions/feedbackSolutionMDP.h"

using solutionPtr = std::unique_ptr<feedbackSolutionMDP>;

// A cost array handed out by policyCost, released with free.
struct freeCost {
  void operator()(double* p) const { free(p); }
};
using costArray = std::unique_ptr<double, freeCost>;

inline std::vector<double> arrayOf(const double* a, int n) { return std::vector<double>(a, a + n); }
inline std::vector<double> valuesOf(feedbackSolutionMDP* sol, int n) { return arrayOf(sol->getValue(), n); }
inline std::vector<int> actionsOf(feedbackSolutionMDP* sol, int n) {
  return std::vector<int>(sol->getAction(), sol->getAction() + n);
}

// A solver's completion line: "<prefix> Done %d iterations. ...".
inline std::string doneLine(const char* prefix, int k, double d) {
  char buf[200];
  snprintf(buf, sizeof buf, "%s Done %d iterations. Final distance = %e\n", prefix, k, d);
  return buf;
}

#endif
