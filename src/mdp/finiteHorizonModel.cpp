#include "mdp/finiteHorizonModel.h"

#include "mdp/engine/backwardInduction.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/engine/modelView.h"
#include "mdp/engine/solveContext.h"
#include "mdp/solvers.h"

using zelvane::engine::horizonCriterion;
using zelvane::engine::solveContext;
using zelvane::solved;
using zelvane::solveOptions;

// About what nobody validates:
//  - A horizon of 0 means no decision: valueIteration returns a solution
//    without steps, and policyCost has no step-0 row to return (null with
//    an error). A negative horizon makes every solution constructor throw
//    std::bad_array_new_length, which is what reaches the caller.
//  - A missing or undersized transition matrix is reported by every
//    operation that reads the model, even with H = 1, where backward
//    induction would not need it: a model is either usable or not,
//    whatever horizon it is solved for.
//  - The solutions returned by the solvers that do not apply are
//    zero-filled (every solution's rows are).
//  - beta is used as given: any value, 0 and 1 included, defines a
//    weighting of the future, and the computation is finite in H steps.

template <>
const finiteHorizonModel<finiteHorizonMDP>::operationNames
    finiteHorizonModel<finiteHorizonMDP>::names = {
        "finiteHorizonMDP::policyCost", "finiteHorizonMDP::getChain"};

template <>
const finiteHorizonModel<finiteHorizonDiscountedMDP>::operationNames
    finiteHorizonModel<finiteHorizonDiscountedMDP>::names = {
        "finiteHorizonDiscountedMDP::policyCost",
        "finiteHorizonDiscountedMDP::getChain"};

template <>
horizonCriterion finiteHorizonModel<finiteHorizonMDP>::criterion() const {
  const finiteHorizonMDP& m = static_cast<const finiteHorizonMDP&>(*this);
  return horizonCriterion{m.horizon, false, 1.0};
}

template <>
horizonCriterion finiteHorizonModel<finiteHorizonDiscountedMDP>::criterion()
    const {
  const finiteHorizonDiscountedMDP& m =
      static_cast<const finiteHorizonDiscountedMDP&>(*this);
  return horizonCriterion{m.horizon, true, m.beta};
}

template <class Model>
int finiteHorizonModel<Model>::steps() const {
  return criterion().horizon;
}

template <class Model>
nonStationarySolutionMDP* finiteHorizonModel<Model>::valueIteration(
    double /*epsilon*/, int /*maxIter*/) {
  return zelvane::valueIteration(static_cast<Model&>(*this)).solution.release();
}

namespace {

// Backward induction with the options on the model's view; the report
// counts the horizon.
solved<nonStationarySolutionMDP> backward(genericMDP& m, const horizonCriterion& c,
                                          const char* who, const solveOptions& options) {
  modelView v;
  if (!v.build(m, who)) return {};
  return zelvane::engine::backwardInduction(v, m.minimises(), c, options);
}

}  // namespace

namespace zelvane {

solved<nonStationarySolutionMDP> valueIteration(finiteHorizonMDP& m,
                                                const solveOptions& options) {
  return backward(m, horizonCriterion{m.getHorizon(), false, 1.0},
                  "finiteHorizonMDP::valueIteration", options);
}

solved<nonStationarySolutionMDP> valueIteration(finiteHorizonDiscountedMDP& m,
                                                const solveOptions& options) {
  return backward(m, horizonCriterion{m.getHorizon(), true, m.discount()},
                  "finiteHorizonDiscountedMDP::valueIteration", options);
}

}  // namespace zelvane

template <class Model>
nonStationarySolutionMDP* finiteHorizonModel<Model>::valueIteration() {
  return valueIteration(0.0, 0);
}

template <class Model>
nonStationarySolutionMDP* finiteHorizonModel<Model>::valueIterationGS(
    double /*epsilon*/, int /*maxIter*/) {
  return zelvane::engine::notRelevant(*this, steps());
}

template <class Model>
nonStationarySolutionMDP* finiteHorizonModel<Model>::policyIterationModified(
    double /*epsilon*/, int /*maxIter*/, double /*delta*/,
    int /*maxInIter*/) {
  return zelvane::engine::notRelevant(*this, steps());
}

template <class Model>
nonStationarySolutionMDP* finiteHorizonModel<Model>::policyIteration(
    int /*maxIter*/) {
  return zelvane::engine::notRelevant(*this, steps());
}

template <class Model>
double* finiteHorizonModel<Model>::policyCost(solutionMDP* policy,
                                              double /*epsilon*/,
                                              int /*maxIter*/) {
  const solveOptions options;
  solveContext run(options);
  return zelvane::engine::evaluatePolicy(run, *this, criterion(), policy,
                                         names.policyCost);
}

template <class Model>
sparseMatrix* finiteHorizonModel<Model>::getChain(solutionMDP* policy) {
  return zelvane::engine::stepZeroChain(*this, policy, names.getChain);
}

template class finiteHorizonModel<finiteHorizonMDP>;
template class finiteHorizonModel<finiteHorizonDiscountedMDP>;
