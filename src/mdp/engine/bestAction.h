#ifndef ZELVANE_MDP_ENGINE_BESTACTION_H
#define ZELVANE_MDP_ENGINE_BESTACTION_H

#include <cfloat>

// The best-action rule shared by every solver that picks an action.
//
// One chooser lives for a whole solver call. For each state, start() resets
// the running best to the largest finite double (minimising) or its
// negative; offer() takes an action only when its value is strictly better,
// so ties keep the first action offered and NaN never wins. The chosen
// action is deliberately not reset between states: a state where nothing
// beats the starting extreme inherits the action chosen last in the call.
class bestActionChooser {
 public:
  explicit bestActionChooser(bool minimise) : isMin(minimise) {}
  void start() { best = isMin ? DBL_MAX : -DBL_MAX; }
  void offer(int a, double v) {
    if (isMin ? (v < best) : (v > best)) {
      best = v;
      chosen = a;
    }
  }
  // The same for a chooser known to minimise (Min) or maximise, written
  // as selections rather than a branch: the compiler makes them a min/max
  // and a conditional move, with no misprediction when the winner varies.
  template <bool Min>
  void startAs() {
    best = Min ? DBL_MAX : -DBL_MAX;
  }
  template <bool Min>
  void offerAs(int a, double v) {
    const bool better = Min ? (v < best) : (v > best);
    best = better ? v : best;
    chosen = better ? a : chosen;
  }
  bool minimising() const { return isMin; }
  double bestValue() const { return best; }
  int chosenAction() const { return chosen; }
  // Whether an offer was taken since start(): the best moved off the
  // starting extreme (a taken value is strictly better than it).
  bool improved() const { return best != (isMin ? DBL_MAX : -DBL_MAX); }
  // Sets the chosen action carried to the next state, as if it had been
  // chosen last (a sweep split into ranges run apart joins them with it).
  void resume(int a) { chosen = a; }

 private:
  bool isMin;
  double best = 0.0;
  int chosen = 0;
};

#endif
