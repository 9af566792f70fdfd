#ifndef ZELVANE_STRUCTURE_STRUCTURALPROPERTIESVF_H
#define ZELVANE_STRUCTURE_STRUCTURALPROPERTIESVF_H

class zelvaneSet;
class feedbackSolutionMDP;
class nonStationarySolutionMDP;

// Checks whether the value function of a solution is monotone or convex,
// along the linear order of the state space or along one of its
// coordinates, for stationary and time-dependent solutions.
//
// Every check returns a three-valued indicator:
//   monotonicity: 1 no strict decrease (non-decreasing, constant included),
//                 -1 a strict decrease and no strict increase, 0 both;
//   convexity:    1 no negative second difference (convex, linear included),
//                 -1 a negative and no positive one (concave), 0 both.
// In detail mode each violation is reported on std::cout as it is found.
//
// A check that cannot read what it needs (no solution, no state space, an
// infinite space, a solution covering fewer states than the space, a
// missing value array or step row, a dimension outside the state's
// coordinates) writes one "Error in structuralPropertiesVF::..." line on
// stderr and returns 0: it claims no property it could not verify.
class structuralPropertiesVF {
 public:
  // Checks solutions over `states` (not owned; must outlive the checker);
  // detail off.
  explicit structuralPropertiesVF(zelvaneSet* states);

  // Detail mode on: violations are reported on std::cout.
  void getDetail();
  // Detail mode off: checks write nothing on std::cout.
  void avoidDetail();

  // Monotonicity of the values along the linear order of the states.
  // The time-dependent form checks the steps in order and returns 0 as soon
  // as a step completes with both properties broken; horizon <= 0 gives 1.
  int monotonicityVF(feedbackSolutionMDP* sol);
  int monotonicityVF(nonStationarySolutionMDP* sol);

  // Monotonicity along coordinate dim: only states that differ by one step
  // in that coordinate are compared. Same early end as monotonicityVF for
  // the time-dependent form; horizon <= 0 gives 1.
  int monotonicityVFByDim(feedbackSolutionMDP* sol, int dim);
  int monotonicityVFByDim(nonStationarySolutionMDP* sol, int dim);

  // Convexity of the values along the linear order (second differences of
  // three consecutive states). Same early end for the time-dependent form;
  // horizon <= 0 gives 1.
  int monotonicityCX(feedbackSolutionMDP* sol);
  int monotonicityCX(nonStationarySolutionMDP* sol);

  // Convexity along coordinate dim. The time-dependent form checks every
  // step; horizon <= 0 gives 1. Both forms end with a summary line in
  // detail mode.
  int monotonicityCXByDim(feedbackSolutionMDP* sol, int dim);
  int monotonicityCXByDim(nonStationarySolutionMDP* sol, int dim);

 private:
  zelvaneSet* stateSpace;
  bool detail;
};

#endif
