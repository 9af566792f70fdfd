#ifndef ZELVANE_BULK_BULKSOLUTION_H
#define ZELVANE_BULK_BULKSOLUTION_H

#include <cstdint>

class solutionMDP;
class feedbackSolutionMDP;

// Values and policies of solutions copied to and from caller arrays in one
// call (the Python package reads them into NumPy arrays this way).

namespace zelvane {

enum solutionKind { otherSolution = 0, stationarySolution = 1, timeDependentSolution = 2 };

// Which kind of solution s is (otherSolution for null).
int kindOfSolution(solutionMDP* s);
// States covered by s (0 for null).
int statesOfSolution(solutionMDP* s);
// Decision steps of s: the horizon of a time-dependent solution, 1 for a
// stationary one, 0 otherwise.
int stepsOfSolution(solutionMDP* s);

// Copies the values (steps x states cells, step-major) of s into out;
// false when s lacks some of them (a missing array or row).
bool readSolutionValues(solutionMDP* s, double* out);
// Copies the actions of s (steps x states cells) into out; false when s
// lacks some of them.
bool readSolutionPolicy(solutionMDP* s, int64_t* out);

// A new stationary solution of n states (caller owns it) holding copies of
// values and, when policy is not null, of policy (otherwise every action
// is 0). Exhausted memory throws std::bad_alloc.
feedbackSolutionMDP* solutionFromArrays(int n, const double* values, const int64_t* policy);

}  // namespace zelvane

#endif
