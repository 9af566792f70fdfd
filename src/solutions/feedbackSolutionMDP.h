#ifndef ZELVANE_SOLUTIONS_FEEDBACKSOLUTIONMDP_H
#define ZELVANE_SOLUTIONS_FEEDBACKSOLUTIONMDP_H

#include <stdexcept>

#include "solutions/solutionMDP.h"

// Stationary solution: one action index and one value per state, and an
// average cost. Owns its arrays (malloc/calloc, released with free); the
// setters adopt the arrays handed to them and do not release the previous
// ones; the getters return the owned arrays.
class feedbackSolutionMDP : public solutionMDP {
 public:
  // Size 0, no arrays, average cost 0.0, average line off.
  feedbackSolutionMDP();
  // Frees the arrays held at that moment.
  ~feedbackSolutionMDP() override;

  // size = n and new zero-filled arrays of n entries (arrays held before
  // are kept alive, since callers may still hold them from the getters).
  // A negative n gives empty arrays; throws std::bad_alloc when out of memory.
  void initVectors(int n);
  // Zeroes the first size values; nothing when size <= 0 or no value array.
  void resetValue();
  // Adopts actions (from malloc/calloc); the previous array is not freed.
  void setAction(int* actions);
  // The owned action array (null until set).
  int* getAction();
  // Adopts values (from malloc/calloc); the previous array is not freed.
  void setValue(double* values);
  // The owned value array (null until set).
  double* getValue();
  // Per-state access; an i outside [0, size) or a missing array throws
  // std::out_of_range.
  void setActionIndex(int i, int a) { action[checked(i, action)] = a; }
  int getActionIndex(int i) { return action[checked(i, action)]; }
  double getValueIndex(int i) { return value[checked(i, value)]; }
  void setAvgCost(double c);
  double getAvgCost();
  // Whether writeSolution prints the average-cost line.
  void setIndAvg(bool on);
  // Lists index, value and action of every state on stdout; no rows when an
  // array is missing.
  void writeSolution() override;
  // Lists the states of set (the model's state space) in blocks along
  // coordinate dim, with the average cost; states whose index lies outside
  // [0, size), and all states when an array or the set is missing, are left
  // out.
  void writeSolutionByDim(int dim, zelvaneSet* set) override;

 protected:
  // i itself when it addresses an entry of array (non-null, i in [0, size)),
  // otherwise throws std::out_of_range.
  template <class T>
  int checked(int i, const T* array) const {
    if (array == nullptr || i < 0 || i >= size)
      throw std::out_of_range("feedbackSolutionMDP: state index out of range");
    return i;
  }

  int* action;
  double* value;
  double avgCost;
  bool indAvg;
};

#endif
