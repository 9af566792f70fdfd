#include "structure/structuralPropertiesVF.h"

#include <iostream>

#include "sets/zelvaneSet.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"
#include "structure/engine/flagChecks.h"
#include "structure/engine/lineWalks.h"
#include "structure/engine/solutionCoverage.h"
#include "util/cArray.h"

using namespace zelvane::checks;

// How the checks read their input:
//  - Differences are taken in double precision in the order written
//    (v[b] - v[a], and (v[c] - v[b]) - (v[b] - v[a]) for second
//    differences); only strictly negative or strictly positive results
//    break a property, so equal values and NaN never do.
//  - Two flags per check: the increasing (convex) flag starts at 1 and drops
//    to 0, the decreasing (concave) flag starts at -1 and drops to 0. The
//    result is 1 while the first is 1, otherwise the second. A time-
//    dependent check keeps one pair of flags across all its steps.
//  - Values in the detail lines go through std::cout as it stands: its
//    precision is whatever the caller (or a solution printer, which sets 5)
//    left, since the reports are read next to those listings.
//  - A check that cannot read what it needs reports it on stderr (see
//    statesToCheck) and returns 0, the indicator that asserts neither
//    property; a caller testing for 1 or -1 is then not misled. A
//    time-dependent solution of horizon <= 0 still gives 1 at once, as
//    nothing is read.

namespace {

// One row of values in linear order: consecutive differences. step < 0
// marks a stationary solution (its lines name no step).
void scanMonotone(const double* v, int n, int step, bool detail, flagPair& f) {
  for (int i = 0; i + 1 < n; i++) {
    const double d = v[i + 1] - v[i];
    const int move = f.note(d, 0.0);
    if (move == 0 || !detail) continue;
    if (step < 0)
      std::cout << (move < 0 ? "#In MonoticityVF Breaking Increasing Property in index "
                             : "#In MonoticityVF Breaking Decreasing Property in index ")
                << i << std::endl;
    else
      std::cout << (move < 0 ? "#In MonoticityVF- Breaking Increasing Property in index "
                             : "#In MonoticityVF- Breaking Decreasing Property in index ")
                << i << " and step " << step << std::endl;
  }
}

// One row of values in linear order: second differences of consecutive
// triples.
void scanConvex(const double* v, int n, int step, bool detail, flagPair& f) {
  for (int i = 0; i + 2 < n; i++) {
    const double d2 = (v[i + 2] - v[i + 1]) - (v[i + 1] - v[i]);
    const int move = f.note(d2, 0.0);
    if (move == 0 || !detail) continue;
    std::cout << (move < 0 ? "#In monotonicityCX: Breaking convexity Property in index "
                           : "#In monotonicityCX: Breaking concavity Property in index ")
              << i;
    if (step >= 0) std::cout << " and step " << step;
    std::cout << std::endl;
  }
}

// One row of values along the lines parallel to coordinate dim: pairs.
void scanMonotoneAlongDim(zelvaneSet* space, int dim, int* buffer,
                          const double* v, int n, int step, bool detail,
                          flagPair& f) {
  forEachPairAlongDim(
      space, dim, buffer, n, [&](int a, int b) {
        const double d = v[b] - v[a];
        const int move = f.note(d, 0.0);
        if (move == 0 || !detail) return;
        if (step < 0) {
          std::cout << (move < 0 ? "#In MonoticityVFByDim: Breaking Increasing Property in indexes "
                                 : "#In MonoticityVFByDim: Breaking Decreasing Property in indexes ")
                    << a << " and " << b << std::endl;
        } else if (move < 0) {
          std::cout << "##In MonoticityVFByDim: Breaking Increasing Property at step  "
                    << step << std::endl;
          std::cout << "#--indexes " << a << " and " << b << " --values  " << v[a]
                    << " and " << v[b] << " --Difference=" << d << std::endl;
        } else {
          // The later state's value comes first here.
          std::cout << "##In MonoticityVFByDim: Breaking Decreasing Property at step  "
                    << step << std::endl;
          std::cout << "#--indexes " << a << " and " << b << " --values  " << v[b]
                    << " and " << v[a] << " --Difference=" << d << std::endl;
        }
      });
}

// One row of values along the lines parallel to coordinate dim: triples,
// reported latest state first.
void scanConvexAlongDim(zelvaneSet* space, int dim, int* buffer,
                        const double* v, int n, int step, bool detail,
                        flagPair& f) {
  forEachTripleAlongDim(
      space, dim, buffer, n, [&](int a, int b, int c) {
        const double d2 = (v[c] - v[b]) - (v[b] - v[a]);
        const int move = f.note(d2, 0.0);
        if (move == 0 || !detail) return;
        std::cout << (move < 0 ? "#In monotonicityCX: Breaking convexity Property in indexes "
                               : "#In monotonicityCX: Breaking concavity Property in indexes ")
                  << c << " and " << b << " and " << a;
        if (step >= 0) std::cout << " at step " << step;
        std::cout << std::endl;
      });
}

}  // namespace

structuralPropertiesVF::structuralPropertiesVF(zelvaneSet* states)
    : stateSpace(states), detail(false) {}

void structuralPropertiesVF::getDetail() { detail = true; }

void structuralPropertiesVF::avoidDetail() { detail = false; }

int structuralPropertiesVF::monotonicityVF(feedbackSolutionMDP* sol) {
  return stationaryCheck(
      stateSpace, sol, solutionArray::value,
      "structuralPropertiesVF::monotonicityVF", [&](int n, flagPair& f) {
        scanMonotone(sol->getValue(), n, -1, detail, f);
      });
}

int structuralPropertiesVF::monotonicityVF(nonStationarySolutionMDP* sol) {
  return timeDependentCheck(
      stateSpace, sol, solutionArray::value,
      "structuralPropertiesVF::monotonicityVF", [&](int t, int n, flagPair& f) {
        scanMonotone(sol->getValueAtStep(t), n, t, detail, f);
      });
}

int structuralPropertiesVF::monotonicityVFByDim(feedbackSolutionMDP* sol,
                                                int dim) {
  return stationaryCheckAlong(
      stateSpace, sol, solutionArray::value, dim,
      "structuralPropertiesVF::monotonicityVFByDim",
      [&](int n, int* buffer, flagPair& f) {
        scanMonotoneAlongDim(stateSpace, dim, buffer, sol->getValue(), n, -1,
                             detail, f);
      });
}

int structuralPropertiesVF::monotonicityVFByDim(nonStationarySolutionMDP* sol,
                                                int dim) {
  return timeDependentCheckAlong(
      stateSpace, sol, solutionArray::value, dim,
      "structuralPropertiesVF::monotonicityVFByDim",
      [&](int t, int n, int* buffer, flagPair& f) {
        scanMonotoneAlongDim(stateSpace, dim, buffer, sol->getValueAtStep(t),
                             n, t, detail, f);
      });
}

int structuralPropertiesVF::monotonicityCX(feedbackSolutionMDP* sol) {
  return stationaryCheck(
      stateSpace, sol, solutionArray::value,
      "structuralPropertiesVF::monotonicityCX", [&](int n, flagPair& f) {
        scanConvex(sol->getValue(), n, -1, detail, f);
      });
}

int structuralPropertiesVF::monotonicityCX(nonStationarySolutionMDP* sol) {
  return timeDependentCheck(
      stateSpace, sol, solutionArray::value,
      "structuralPropertiesVF::monotonicityCX",
      [&](int t, int n, flagPair& f) {
        scanConvex(sol->getValueAtStep(t), n, t, detail, f);
      },
      [&](int) {
        if (detail)
          std::cout << "#End monotonicityCX: indicateurCv " << 0
                    << " indicateurCx " << 0 << std::endl;
      });
}

int structuralPropertiesVF::monotonicityCXByDim(feedbackSolutionMDP* sol,
                                                int dim) {
  return stationaryCheckAlong(
      stateSpace, sol, solutionArray::value, dim,
      "structuralPropertiesVF::monotonicityCXByDim",
      [&](int n, int* buffer, flagPair& f) {
        scanConvexAlongDim(stateSpace, dim, buffer, sol->getValue(), n, -1,
                           detail, f);
        if (detail)
          std::cout << "#End of monotonicityCX: indicateurCv " << f.second
                    << " indicateurCx " << f.first << std::endl;
      });
}

// Every step is examined (no early end), then one summary line.
int structuralPropertiesVF::monotonicityCXByDim(nonStationarySolutionMDP* sol,
                                                int dim) {
  if (sol != nullptr && sol->getHorizon() <= 0) {
    if (detail)
      std::cout << "#End of monotonicityCX: indicateurCv=" << -1
                << " indicateurCx=" << 1 << std::endl;
    return 1;
  }
  const int n = statesToCheckAlong(
      stateSpace, sol, solutionArray::value, dim,
      "structuralPropertiesVF::monotonicityCXByDim");
  if (n < 0) return 0;
  zelvane::cArray<int> buffer = zelvane::zeroedState(stateSpace->totNbDims());
  flagPair f;
  for (int t = 0; t < sol->getHorizon(); t++)
    scanConvexAlongDim(stateSpace, dim, buffer.get(), sol->getValueAtStep(t),
                       n, t, detail, f);
  if (detail)
    std::cout << "#End of monotonicityCX: indicateurCv=" << f.second
              << " indicateurCx=" << f.first << std::endl;
  return f.indicator();
}
