#ifndef ZELVANE_MODEL_STATEMAJORMODEL_H
#define ZELVANE_MODEL_STATEMAJORMODEL_H

// The state-major model: the layout every large model is built, stored and
// solved in.
//
//   transitions  one compressed-row matrix of S*A rows and S columns: row
//                s*A + a is the distribution of state s under action a,
//                its entries rowOffsets[s*A + a] .. rowOffsets[s*A + a + 1]
//                - 1 of columns and values (64-bit offsets; 32-bit columns
//                when S < 2^31, 64-bit ones otherwise; double values);
//   rewards      a dense S x A table, row-major (rewards[s*A + a]), the
//                one-step reward (a cost when minimising) of (s, a);
//   criterion    discounted (with its discount factor), average or total
//                reward, and the sense (minimise or maximise).
//
// All actions of a state lie side by side, so a sweep over the states
// reads one stream of entries: the layout of the plain fused loop, of
// PETSc's stacked (S*A) x S matrix and of the files the Python package
// writes (one .npy per array).
//
// A model either owns its arrays (built by appending blocks of states) or
// views arrays it does not own (NumPy arrays, memory-mapped files): a view
// never copies nor frees them, and they must outlive it. A model is not
// changed by solving it; solves may run side by side on one model.
//
// The solvers are those of the per-action models, through the same sweep
// engine: on the same entries (a row's entries in the same order) they
// give the same results bit for bit as the per-action model of the
// criterion (discountedMDP, averageMDP, totalRewardMDP) with the same
// operation, and the certified methods of mdp/engine/certified.h. They
// print nothing; each takes the solve's options (mdp/engine/solveOptions.h)
// and returns the new solution with the solve's report: no solution, with
// an "Error in <operation>: ..." line on stderr, when the
// model cannot be solved that way (an operation its criterion does not
// have, a model that is not complete or does not pass check(), more than
// 2^31 - 1 states, 64-bit columns).

#include <atomic>
#include <cstdint>
#include <string>

#include "mdp/engine/certified.h"

class feedbackSolutionMDP;
class nonStationarySolutionMDP;
class genericMDP;
class modelView;

namespace zelvane {

enum class modelCriterion { discounted = 0, average = 1, total = 2 };

// A fault found by stateMajorModel::check: which array (`field`: one of
// "rowOffsets", "columns", "values", "rewards"; empty when none) and what
// is wrong with it.
struct modelFault {
  std::string field;
  std::string message;
  explicit operator bool() const { return !field.empty(); }
};

class stateMajorModel {
 public:
  // An empty model that owns its storage, to be filled by appendStates:
  // `states` states (at least 0), `actions` actions (at least 1). Throws
  // std::invalid_argument for sizes out of range or a discount factor
  // outside [0, 1) under the discounted criterion (any number is kept for
  // the others).
  stateMajorModel(int64_t states, int actions, modelCriterion criterion,
                  bool minimise, double discount);
  // A view of arrays the caller owns: rowOffsets (states*actions + 1
  // cells), columns (rowOffsets[states*actions] cells of columnWidth bytes,
  // 4 or 8), values (as many) and rewards (states*actions cells). Nothing
  // is read here; check() reads them. Throws std::invalid_argument for
  // sizes out of range, a null array (only columns and values may be null,
  // when there is no entry), a column width other than 4 or 8, or a bad
  // discount factor.
  stateMajorModel(int64_t states, int actions, const int64_t* rowOffsets,
                  const void* columns, int columnWidth, const double* values,
                  const double* rewards, modelCriterion criterion,
                  bool minimise, double discount);
  // A new owned model (the caller deletes it) laid out from a per-action
  // model: row s*A + a holds the stored entries of row s of action a's
  // matrix in their order, the reward of (s, a) is the one its solvers
  // read; states and actions by linear index. A discountedMDP gives a
  // discounted model, an averageMDP an average one, a totalRewardMDP a
  // total one. Null, with "Error in <who>: ..." on stderr, for another
  // kind of model or one its solvers refuse.
  static stateMajorModel* fromModel(genericMDP& model, const char* who);
  ~stateMajorModel();
  stateMajorModel(const stateMajorModel&) = delete;
  stateMajorModel& operator=(const stateMajorModel&) = delete;

  // Appends the next `count` states of an owned model: indptr holds
  // count*A + 1 offsets from 0 (rows in state-major order), indices and
  // data indptr[count*A] entries (indices of indexWidth bytes, 4 or 8),
  // rewards count*A cells. The block is checked first (offsets from 0 that
  // never decrease, columns in [0, S), finite values, finite rewards);
  // a refused block changes nothing and the fault is returned. Throws
  // std::logic_error on a view or past the last state, std::bad_alloc when
  // memory is exhausted (nothing changes then either).
  modelFault appendStates(int64_t count, const int64_t* indptr,
                          const void* indices, int indexWidth,
                          const double* data, const double* rewards);

  int64_t nbStates() const { return S; }
  int nbActions() const { return A; }
  // States appended so far (all of them for a view).
  int64_t filledStates() const { return filled; }
  bool complete() const { return filled == S; }
  // Stored entries so far.
  int64_t nbEntries() const { return offsets[filled * A]; }
  bool ownsStorage() const { return owned; }

  // The arrays (valid while the model lives and, for an owned model, until
  // the next appendStates). columns32() is null when the columns are
  // 64-bit, columns64() when they are 32-bit.
  const int64_t* rowOffsets() const { return offsets; }
  const int32_t* columns32() const { return width == 4 ? static_cast<const int32_t*>(cols) : nullptr; }
  const int64_t* columns64() const { return width == 8 ? static_cast<const int64_t*>(cols) : nullptr; }
  int columnWidth() const { return width; }
  const double* values() const { return vals; }
  const double* rewards() const { return rew; }

  modelCriterion criterion() const { return crit; }
  bool minimises() const { return isMin; }
  double discount() const { return beta; }

  // Reads every array once and returns the first fault: offsets that do
  // not start at 0 or decrease, columns outside [0, S), values or rewards
  // that are NaN or infinite, negative transition values, and with
  // `stochastic` a row whose sum is further than 1e-10 (relative) from 1.
  // An empty fault when all is well. A model that passed once is not read
  // again (its arrays are taken as read-only; the solvers call check()
  // too) unless `again` is set: for a view of arrays their owner may still
  // change.
  modelFault check(bool stochastic = false, bool again = false) const;
  // Whether a sweep reads the value vector at scattered places of a
  // vector larger than the caches (sparseMatrix::scatteredColumns over
  // the 32-bit columns), so that it asks for the cells it will read ahead
  // of time. Judged on a sample once, then kept.
  bool scatteredReads() const;

  // Jacobi value iteration from zero values, stopped as the per-action
  // model's valueIteration is: discounted, sweep distance at most
  // ((1 - beta) epsilon) / (2 beta); average, span of the change below
  // epsilon (the gain estimate in the solution); total, largest change
  // below epsilon; or maxIter sweeps. A discounted model may start from
  // `start` instead (nbStates() values by state index, copied).
  solved<feedbackSolutionMDP> valueIteration(double epsilon, int maxIter,
                                             const double* start = nullptr,
                                             const solveOptions& options = solveOptions()) const;
  // Gauss-Seidel value iteration from zero values, states and actions by
  // increasing index, as discountedMDP::valueIterationGS (discounted).
  solved<feedbackSolutionMDP> valueIterationGS(double epsilon, int maxIter,
                                               const solveOptions& options = solveOptions()) const;
  // Relative value iteration with reference state 0, as
  // averageMDP::relativeValueIteration (average; the gain in the
  // solution).
  solved<feedbackSolutionMDP> relativeValueIteration(
      double epsilon, int maxIter, const solveOptions& options = solveOptions()) const;
  // Modified policy iteration, as the per-action model's
  // policyIterationModified: discounted, from the standard starting
  // vector (or from `start`, as for valueIteration); average and total,
  // from zeros.
  solved<feedbackSolutionMDP> policyIterationModified(
      double epsilon, int maxIter, double delta, int maxInIter, const double* start = nullptr,
      const solveOptions& options = solveOptions()) const;
  // Modified policy iteration by contiguous index, as
  // averageMDP::policyIterationModifiedAA (average).
  solved<feedbackSolutionMDP> policyIterationModifiedAA(
      double epsilon, int maxIter, double delta, int maxInIter,
      const solveOptions& options = solveOptions()) const;
  // Backward induction over `horizon` steps (at least 0) of the model's
  // transitions and rewards, by its sense: the same bits as
  // finiteHorizonMDP::valueIteration on the same entries or, when
  // `discounted`, finiteHorizonDiscountedMDP::valueIteration with discount
  // factor `beta` (any number: the weighting of the future, as there).
  // The horizon is not a criterion of this model: a finite-horizon model
  // is kept as a total-reward one, its horizon and discount held beside
  // it (as the Python package does); the model's own criterion and
  // discount are not read. The report counts the horizon.
  solved<nonStationarySolutionMDP> backwardInduction(
      int horizon, bool discounted, double beta,
      const solveOptions& options = solveOptions()) const;
  // The certified methods (mdp/engine/certified.h): values within
  // settings.epsilon of the optimal ones in every state and a
  // settings.policyEpsilon-optimal policy, on options.threads threads
  // (the result does not depend on their number).
  certifiedSolved certifiedSolve(certifiedMethod method,
                                 const certifiedSettings& settings = certifiedSettings(),
                                 const solveOptions& options = solveOptions()) const;

 private:
  int64_t S;
  int A;
  modelCriterion crit;
  bool isMin;
  double beta;
  bool owned;
  int width;  // bytes per column index
  int64_t filled;
  int64_t* offsets;  // the owned arrays are malloc'd and grown by realloc
  void* cols;
  double* vals;
  double* rew;
  int64_t capacity = 0;  // entries the owned column and value arrays hold
  mutable std::atomic<bool> checked{false};  // check() passed
  mutable std::atomic<int> scattered{-1};    // scatteredReads(), -1 until judged

  // Grows the owned entry arrays to at least `entries`; false when memory
  // is exhausted (nothing changes then).
  bool reserveEntries(int64_t entries);
  // Whether the model has criterion `wanted` (message on stderr if not)
  // and its view can be built into v.
  bool solvable(modelCriterion wanted, const char* who, modelView& v) const;
  // undiscounted value iteration or modified policy iteration (average
  // or total), reported, the gain set for the average.
  solved<feedbackSolutionMDP> undiscountedSolve(bool policyIteration, bool byIndex,
                                                double epsilon, int maxIter, double delta,
                                                int maxInIter, const char* who,
                                                const solveOptions& options) const;
};

}  // namespace zelvane

#endif
