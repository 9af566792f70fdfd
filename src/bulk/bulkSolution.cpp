/*
 * Reads values and policies out of solutions and builds a stationary solution from caller arrays.
 * The kind is found by dynamic_cast: a stationary solution counts as one step and a time-dependent
 * one as its horizon. The copy helpers lay the result out step-major, with statesOfSolution cells
 * per step.
 */
#include "bulk/bulkSolution.h"

#include <cstring>
#include <memory>

#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace zelvane {

int kindOfSolution(solutionMDP* s) {
  // A null s fails both casts and yields otherSolution.
  if (dynamic_cast<feedbackSolutionMDP*>(s) != nullptr) return stationarySolution;
  if (dynamic_cast<nonStationarySolutionMDP*>(s) != nullptr) return timeDependentSolution;
  return otherSolution;
}

int statesOfSolution(solutionMDP* s) {
  if (s == nullptr) return 0;
  // A negative size is reported as 0, so the copies below then write nothing.
  return s->getSize() > 0 ? s->getSize() : 0;
}

int stepsOfSolution(solutionMDP* s) {
  switch (kindOfSolution(s)) {
    case stationarySolution:
      return 1;
    case timeDependentSolution: {
      const int h = static_cast<nonStationarySolutionMDP*>(s)->getHorizon();
      return h > 0 ? h : 0;
    }
    default:
      return 0;
  }
}

namespace {

// Copies the cells of a stationary (one array) or time-dependent (one row
// per step) table into out, step-major; false when an array or row is
// missing.
template <typename T, typename Out>
bool copyRow(const T* row, int n, Out* out) {
  if (row == nullptr) return false;
  for (int i = 0; i < n; i++) out[i] = static_cast<Out>(row[i]);
  return true;
}

template <typename T, typename Out>
bool copyTable(T** rows, int steps, int n, Out* out) {
  // Every row is checked before any is copied, so on false out is left as it was; with 3 steps of
  // 4 states, row k lands at out + 4k.
  if (rows == nullptr) return false;
  for (int k = 0; k < steps; k++)
    if (rows[k] == nullptr) return false;
  for (int k = 0; k < steps; k++) copyRow(rows[k], n, out + static_cast<long long>(k) * n);
  return true;
}

}  // namespace

bool readSolutionValues(solutionMDP* s, double* out) {
  const int n = statesOfSolution(s);
  if (auto* f = dynamic_cast<feedbackSolutionMDP*>(s)) return copyRow(f->getValue(), n, out);
  if (auto* t = dynamic_cast<nonStationarySolutionMDP*>(s))
    return copyTable(t->getValue(), stepsOfSolution(s), n, out);
  return false;
}

bool readSolutionPolicy(solutionMDP* s, int64_t* out) {
  const int n = statesOfSolution(s);
  if (auto* f = dynamic_cast<feedbackSolutionMDP*>(s)) return copyRow(f->getAction(), n, out);
  if (auto* t = dynamic_cast<nonStationarySolutionMDP*>(s))
    return copyTable(t->getAction(), stepsOfSolution(s), n, out);
  return false;
}

feedbackSolutionMDP* solutionFromArrays(int n, const double* values, const int64_t* policy) {
  // The unique_ptr frees the solution if initVectors throws; values must hold n cells, and it is
  // read only when n > 0.
  std::unique_ptr<feedbackSolutionMDP> s(new feedbackSolutionMDP());
  s->initVectors(n);
  double* v = s->getValue();
  int* a = s->getAction();
  if (n > 0) memcpy(v, values, sizeof(double) * n);
  if (policy != nullptr)
    for (int i = 0; i < n; i++) a[i] = static_cast<int>(policy[i]);
  return s.release();
}

}  // namespace zelvane
