#ifndef ZELVANE_STRUCTURE_STRUCTURALPROPERTIESPOL_H
#define ZELVANE_STRUCTURE_STRUCTURALPROPERTIESPOL_H

class zelvaneSet;
class feedbackSolutionMDP;
class nonStationarySolutionMDP;

// Checks the shape of a policy: monotone in the state (along the linear
// order or along one coordinate) or of (s,S) type, for stationary and
// time-dependent solutions. Actions are compared as integers.
//
// Monotonicity checks return 1 (no strict decrease), -1 (a strict decrease
// and no strict increase) or 0 (both); the (s,S) checks return a bool. In
// detail mode each violation is reported on std::cout as it is found.
//
// A check that cannot read what it needs (no solution, no state space, an
// infinite space, a solution covering fewer states than the space, a
// missing action array or step row, a dimension outside the state's
// coordinates) writes one "Error in structuralPropertiesPol::..." line on
// stderr and returns 0 or false: it claims no shape it could not verify.
class structuralPropertiesPol {
 public:
  // Checks solutions over `states` (not owned; must outlive the checker);
  // detail off.
  explicit structuralPropertiesPol(zelvaneSet* states);

  // Detail mode on: violations are reported on std::cout.
  void getDetail();
  // Detail mode off.
  void avoidDetail();

  // Monotonicity of the actions along the linear order of the states. The
  // time-dependent form returns 0 as soon as a step completes with both
  // properties broken; horizon <= 0 gives 1.
  int monotonicityPol(feedbackSolutionMDP* sol);
  int monotonicityPol(nonStationarySolutionMDP* sol);

  // Monotonicity along coordinate dim. The time-dependent form, when a step
  // completes with both properties broken, prints that step on stdout
  // (whatever the detail mode) and returns 0; horizon <= 0 gives 1.
  int monotonicityPolByDim(feedbackSolutionMDP* sol, int dim);
  int monotonicityPolByDim(nonStationarySolutionMDP* sol, int dim);

  // (s,S) shape: the action of state i is an order raising i to the level
  // act[0] (i + act[i] == act[0], orders not growing with i) or 0. States 1
  // to n-2 are examined. The time-dependent form returns false after the
  // first step with a violation; horizon <= 0 gives true.
  bool sSPol(feedbackSolutionMDP* sol);
  bool sSPol(nonStationarySolutionMDP* sol);

  // (s,S) shape along coordinate dim: along each line the action never
  // grows, and only drops to 0 (the time-dependent form also accepts a
  // drop by exactly 1); negative actions break it. Every pair is examined;
  // horizon <= 0 gives true.
  bool sSPolByDim(feedbackSolutionMDP* sol, int dim);
  bool sSPolByDim(nonStationarySolutionMDP* sol, int dim);

  // Not available: prints "warning thresholdPol not implemented" on stdout
  // (no line break) and returns 0.
  int thresholdPol(feedbackSolutionMDP* sol);
  int thresholdPol(nonStationarySolutionMDP* sol);

 private:
  zelvaneSet* stateSpace;
  bool detail;
};

#endif
