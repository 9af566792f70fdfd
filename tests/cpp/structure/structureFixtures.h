#ifndef ZELVANE_TESTS_STRUCTUREFIXTURES_H
#define ZELVANE_TESTS_STRUCTUREFIXTURES_H

// Small solutions and an output recorder for the structural checks.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace structureFixtures {

// A stationary solution with these values (actions 0).
inline std::unique_ptr<feedbackSolutionMDP> withValues(
    const std::vector<double>& v) {
  auto sol = std::make_unique<feedbackSolutionMDP>();
  sol->initVectors(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); i++) sol->getValue()[i] = v[i];
  return sol;
}

// A stationary solution with these actions (values 0).
inline std::unique_ptr<feedbackSolutionMDP> withActions(
    const std::vector<int>& a) {
  auto sol = std::make_unique<feedbackSolutionMDP>();
  sol->initVectors(static_cast<int>(a.size()));
  for (size_t i = 0; i < a.size(); i++)
    sol->setActionIndex(static_cast<int>(i), a[i]);
  return sol;
}

// A time-dependent solution with one row of values per step (all rows of
// the same length; actions 0).
inline std::unique_ptr<nonStationarySolutionMDP> withStepValues(
    const std::vector<std::vector<double>>& steps) {
  const int n = steps.empty() ? 0 : static_cast<int>(steps[0].size());
  auto sol = std::make_unique<nonStationarySolutionMDP>(
      static_cast<int>(steps.size()), n);
  for (size_t t = 0; t < steps.size(); t++)
    for (int s = 0; s < n; s++)
      sol->setValueAtStepIndex(static_cast<int>(t), s, steps[t][s]);
  return sol;
}

// Same with one row of actions per step (values 0).
inline std::unique_ptr<nonStationarySolutionMDP> withStepActions(
    const std::vector<std::vector<int>>& steps) {
  const int n = steps.empty() ? 0 : static_cast<int>(steps[0].size());
  auto sol = std::make_unique<nonStationarySolutionMDP>(
      static_cast<int>(steps.size()), n);
  for (size_t t = 0; t < steps.size(); t++)
    for (int s = 0; s < n; s++)
      sol->setActionAtStepIndex(static_cast<int>(t), s, steps[t][s]);
  return sol;
}

// What a check returned and wrote on stdout and stderr.
template <class R>
struct outcome {
  R result;
  std::string out;
  std::string err;
};

template <class F>
auto record(F check) -> outcome<decltype(check())> {
  outcome<decltype(check())> o{};
  o.out = captureStdout([&] { o.err = captureStderr([&] { o.result = check(); }); });
  return o;
}

}  // namespace structureFixtures

#endif
