#ifndef ZELVANE_MDP_FINITEHORIZONMODEL_H
#define ZELVANE_MDP_FINITEHORIZONMODEL_H

#include "mdp/genericMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace zelvane {
namespace engine {
struct horizonCriterion;
}
}  // namespace zelvane

// What finiteHorizonMDP and finiteHorizonDiscountedMDP share: every solver,
// the evaluation of a non-stationary policy and its chain. The two models
// differ only in the one-step value of a step that has a successor,
//   finiteHorizonMDP            C(s, a; V) = R(s, a) + P_a(s, .) . V
//   finiteHorizonDiscountedMDP  C(s, a; V) = R(s, a) + beta * P_a(s, .) . V
// and in the names their messages carry ("Error in <Model>::<operation>").
//
// Results belong to the caller, except the row policyCost returns, which
// stays the policy's. A model without its reward matrix or with an empty
// or undersized transition slot makes valueIteration, policyCost and
// getChain print an "Error in <Model>::..." line on stderr and return
// null, whatever the horizon.
template <class Model>
class finiteHorizonModel : public genericMDP {
 public:
  // Backward induction; both arguments are ignored. Step H - 1 holds the
  // best one-step rewards, step t < H - 1 the best C(s, a; values of step
  // t + 1). Prints nothing. A horizon of 0 gives a solution without steps;
  // a negative one throws std::bad_array_new_length. Null on a broken
  // model.
  nonStationarySolutionMDP* valueIteration(double epsilon,
                                           int maxIter) override;
  // The same as valueIteration(0.0, 0).
  nonStationarySolutionMDP* valueIteration();
  // The three solvers below do not apply to a finite horizon; each prints
  // "No relevant for finite horizon MDP" on std::cout and returns a new
  // zero-filled solution of the model's horizon and states.
  nonStationarySolutionMDP* valueIterationGS(double epsilon,
                                             int maxIter) override;
  nonStationarySolutionMDP* policyIterationModified(double epsilon,
                                                    int maxIter, double delta,
                                                    int maxInIter) override;
  nonStationarySolutionMDP* policyIteration(int maxIter) override;

  // Evaluates the non-stationary policy in place with the model's one-step
  // values (the numeric arguments are ignored): its value rows become the
  // policy's own values; returns its step-0 row (owned by the policy, not
  // by the caller). "Wrong type of policy" on std::cout and null unless
  // policy is a nonStationarySolutionMDP; null with an error on stderr, the
  // policy untouched, when its horizon is not the model's, it covers fewer
  // states or lacks action rows, or the horizon is below 1. An action of
  // steps 0 .. H - 2 outside the transition slots throws std::out_of_range
  // before anything is written.
  double* policyCost(solutionMDP* policy, double epsilon,
                     int maxIter) override;
  // New n x n chain induced by the policy's step-0 actions (strictly
  // positive cells of each chosen row). Errors as policyCost, except that
  // only step 0 is needed; std::out_of_range for an action outside the
  // slots.
  sparseMatrix* getChain(solutionMDP* policy) override;

 protected:
  using genericMDP::genericMDP;

 private:
  // The names of the operations in messages.
  struct operationNames {
    const char* policyCost;
    const char* getChain;
  };
  static const operationNames names;
  // The model's horizon and one-step value.
  zelvane::engine::horizonCriterion criterion() const;
  int steps() const;
};

#endif
