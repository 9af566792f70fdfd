#ifndef ZELVANE_SOLUTIONS_FEEDBACKQVALUEMDP_H
#define ZELVANE_SOLUTIONS_FEEDBACKQVALUEMDP_H

// Dense table of Q values by (state index, action index), with
// epsilon-greedy and Boltzmann action choice driven by rand().
// Indices are not checked: callers keep 0 <= s < states, 0 <= a < actions.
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
  void setValueIndex(int s, int a, double q) { qValue[s][a] = q; }
  // Returns Q(s, a).
  double getValueIndex(int s, int a) { return qValue[s][a]; }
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
  int nbStates;
  int nbActions;
  double** qValue;
};

#endif
