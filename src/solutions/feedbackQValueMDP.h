#ifndef ZELVANE_SOLUTIONS_FEEDBACKQVALUEMDP_H
#define ZELVANE_SOLUTIONS_FEEDBACKQVALUEMDP_H

#include <stdexcept>

// Dense table of Q values by (state index, action index), with
// epsilon-greedy and Boltzmann action choice driven by rand().
// A state outside [0, states) or an action outside [0, actions) throws
// std::out_of_range.
class feedbackQValueMDP {
 public:
  // A states x actions table, zero-filled; seeds rand() with the current
  // time. A negative state count, or a negative action count when there is
  // at least one state, throws std::bad_array_new_length.
  feedbackQValueMDP(int states, int actions);
  ~feedbackQValueMDP();
  feedbackQValueMDP(const feedbackQValueMDP&) = delete;
  feedbackQValueMDP& operator=(const feedbackQValueMDP&) = delete;

  // Sets Q(s, a) = q.
  void setValueIndex(int s, int a, double q) { rowOf(s)[column(a)] = q; }
  // Returns Q(s, a).
  double getValueIndex(int s, int a) { return rowOf(s)[column(a)]; }
  // Lists the table on stdout, one "state action value" row per entry.
  void writeQValue();
  // Reseeds rand() with the current time.
  void reset();
  // The action of largest Q(s, .) (lowest index on ties) with probability
  // about 1 - epsilon, otherwise a uniformly drawn other action; with a
  // single action, that action. Returns -1 when the table has no action.
  int epsilonGreedy(int s, double epsilon);
  // An action drawn with weights exp(-Q(s, a) / temperature), so low values
  // are favoured; action 0 when the weights are not numbers (all underflow
  // or overflow). Returns -1 when the table has no action.
  int boltzmann(int s, double temperature);

 private:
  double* rowOf(int s) const {
    if (s < 0 || s >= nbStates) throw std::out_of_range("feedbackQValueMDP: state index out of range");
    return qValue[s];
  }
  int column(int a) const {
    if (a < 0 || a >= nbActions) throw std::out_of_range("feedbackQValueMDP: action index out of range");
    return a;
  }

  int nbStates;
  int nbActions;
  double** qValue;
};

#endif
