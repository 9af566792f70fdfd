#ifndef ZELVANE_BENCH_BENCHMODEL_H
#define ZELVANE_BENCH_BENCHMODEL_H

// A benchmark model as the library sees it (sets, one matrix per action, the
// reward matrix, the discounted model) and the fused reference loop that
// reads the raw state-major arrays directly.

#include <vector>

class zelvaneSet;
class sparseMatrix;
class discountedMDP;

// The raw arrays: entries of (s, a) are rowptr[s*A+a] .. rowptr[s*A+a+1]-1
// of cols/vals; rewards is the dense states x actions table.
struct rawModel {
  int n = 0;
  int A = 0;
  double gamma = 0.0;
  bool minimise = false;
  int boxSide0 = 0;  // > 0: the states are the box [0, side0) x [0, side1)
  int boxSide1 = 0;
  const long long* rowptr = nullptr;
  const int* cols = nullptr;
  const double* vals = nullptr;
  const double* rewards = nullptr;
};

// Our model: owns its sets and matrices (the library's models own neither).
struct ourModel {
  zelvaneSet* states = nullptr;
  zelvaneSet* actions = nullptr;
  std::vector<sparseMatrix*> P;
  sparseMatrix* R = nullptr;
  discountedMDP* mdp = nullptr;
  ~ourModel();
};

// The sets, the empty matrices and nothing else.
ourModel* makeEmptyModel(int n, int A, int boxSide0, int boxSide1);
// Adds the entries of (s, a) with setEntry, as a user's loop would.
void addRow(ourModel* m, int s, int a, const int* cols, const double* vals, int len);
// Creates the discounted model over the filled matrices.
void finishModel(ourModel* m, double gamma, bool minimise);
// All of the above from the raw arrays.
ourModel* buildModel(const rawModel& raw);
// Packs every matrix (the layout the solvers read): a timed build ends
// with it, so that work a fill leaves to pack() is counted.
void packModel(ourModel* m);
// The orders in which timedBuildIn fills the matrices with setEntry: state
// by state (all actions of a state, as buildModel), action by action (every
// row of one matrix, then the next matrix), or out of turn (entry k of
// every row of every matrix, then entry k + 1).
enum class fillOrder { byState = 0, byAction = 1, outOfTurn = 2 };
// Builds the model in `order`, packs it and frees it; returns the seconds
// spent building (sets, empty matrices, setEntry calls, rewards after the
// transitions except state by state, model, pack). The out-of-turn order
// is arranged from the raw arrays in slices while the clock stands still.
double timedBuildIn(const rawModel& raw, fillOrder order);
// Bytes held by the transition and reward matrices.
long long modelStorageBytes(const ourModel* m);

// The library's best-action rule: a value replaces the best only when
// strictly better (ties keep the first action, NaN never wins); `chosen`
// carries over from state to state.
template <bool isMin>
inline void offerAction(double q, int a, double& best, int& chosen) {
  if (isMin ? (q < best) : (q > best)) {
    best = q;
    chosen = a;
  }
}

// Fused value iteration over the raw arrays, one pass over contiguous
// memory per sweep; the same floating-point operations in the same order as
// the library's value iteration (sum from 0.0 over a row in stored order,
// times gamma, plus the reward; strict comparison from the extreme double;
// Norm as distance), so values and policy must come out bit for bit equal.
// Writes values and policy (n entries each), returns the sweeps done.
int fusedValueIteration(const rawModel& raw, double epsilon, int maxIter,
                        double* values, int* policy, double* distance);

#endif
