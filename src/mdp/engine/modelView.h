#ifndef ZELVANE_MDP_ENGINE_MODELVIEW_H
#define ZELVANE_MDP_ENGINE_MODELVIEW_H

#include <cstdint>
#include <memory>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "mdp/engine/modelUse.h"

class genericMDP;
namespace zelvane {
class stateMajorModel;
}

// One action's packed transition rows as the sweeps read them: row s holds
// the entries off32[s] .. off32[s + 1] - 1 of cols and vals, or off[s] ..
// off[s + 1] - 1 when the offsets need 64 bits, or, when both are null, the
// `width` entries from s * width.
struct actionRows {
  const unsigned* off32 = nullptr;
  const long long* off = nullptr;
  int width = 0;
  const int* cols = nullptr;
  const double* vals = nullptr;
};

// The rows of a state-major model: row s * nbActions + a (state s, action
// a) holds the entries off[row] .. off[row + 1] - 1 of cols and vals.
// aheadEnd: the entries before it may look sparseMatrix::kReadAhead slots
// on for the read-ahead (all of them for a table padded with that many
// columns past its last entry; for arrays that end with their last entry,
// a caller's or a mapped file, all but the last kReadAhead).
struct stateMajorRows {
  const int64_t* off = nullptr;
  const int* cols = nullptr;
  const double* vals = nullptr;
  int64_t aheadEnd = 0;
};

namespace zelvane {
namespace engine {

// A per-action model's transitions laid out state-major for the sweeps,
// and what they were laid out from: the matrix of every action index and
// its change stamp (util/useCount.h). Kept by the model
// (genericMDP::solverLayout) while every matrix still has its stamp.
class stateMajorCopy {
 public:
  std::vector<const sparseMatrix*> from;
  std::vector<unsigned long long> stamps;
  int states = 0;
  std::vector<int64_t> off;
  std::vector<int> cols;  // with the read-ahead pad
  std::vector<double> vals;

  // Whether the copy still holds the rows of these n states of the
  // matrices P[0 .. count-1] (one per action index).
  bool describes(sparseMatrix* const* P, size_t count, int n) const;
  stateMajorRows rows() const {
    return {off.data(), cols.data(), vals.data(), off.empty() ? 0 : off.back()};
  }
};

}  // namespace engine
}  // namespace zelvane

// What the row tables of all actions have in common, so that a sweep can
// leave the test out of its loop: every table has 32-bit offsets, or every
// table has rows of one length (a length of its own); otherwise mixed.
// stateMajor: a state-major model's view, which has no table per action.
enum class rowsKind { mixed, narrow, uniform, stateMajor };

// Read-only view of a model, built once per solver call so that the sweeps
// neither allocate nor call virtual functions:
//  - the state and action walks, resolved to linear indices once (a plain
//    counter when the set walks in index order);
//  - the transition matrix of every action index, packed into contiguous
//    storage, and its arrays in a flat table the sweeps read directly;
//  - the reward matrix summed into a dense (state, action) table, each cell
//    accumulated from 0.0 over the row's entries in stored order, exactly as
//    getEntry does.
// Every value a solver computes through the view is therefore bit for bit
// the value the plain walk over the model computes.
class modelView {
 public:
  // Checks the model and builds the view. A missing reward or transition
  // matrix, a matrix with fewer rows than there are states, a transition
  // entry whose column lies past the last state, or a set whose size is not
  // a usable linear index range prints "Error in <who>: ..." on stderr and
  // returns false. An action index outside the transition slots
  // throws std::out_of_range, as checked access does.
  // The view holds the model for its lifetime (engine/modelUse.h), from
  // the start of build: the model, its sets and its matrices cannot change
  // while a solver reads them (zelvane::objectInUse).
  bool build(genericMDP& model, const char* who);
  // Builds the view of a state-major model, reading its arrays in place
  // (states and actions walk in index order). The model must be complete,
  // checked, with 32-bit columns and fewer than 2^31 states: otherwise
  // "Error in <who>: ..." on stderr and false. Its rewards are read in
  // place too, unless one of them is -0.0: the view then reads a copy
  // holding 0.0 + r, the value a per-action model's reward table holds.
  bool build(const zelvane::stateMajorModel& model, const char* who);

  int nbStates = 0;
  int nbActions = 0;

  // Linear index of the k-th state (j-th action) of the walk.
  int state(int k) const { return statesOrdered ? k : stateOrder[k]; }
  int action(int j) const { return actionsOrdered ? j : actionOrder[j]; }
  bool statesInOrder() const { return statesOrdered; }
  bool actionsInOrder() const { return actionsOrdered; }

  // The transition matrix of action index a (null for a state-major
  // model: read its rows with the row accessors below).
  sparseMatrix* matrix(int a) const { return a < static_cast<int>(P.size()) ? P[a] : nullptr; }
  // Whether the view reads a state-major table (a state-major model's, or
  // the copy of a per-action model's matrices), and the table.
  bool stateMajor() const { return sm.off != nullptr; }
  const stateMajorRows& stateMajorTable() const { return sm; }
  // Row s of action a as stored, for either layout: its length, columns
  // and values (valid while current()).
  int rowLength(int s, int a) const {
    if (!stateMajor()) return P[a]->rowLength(s);
    const int64_t i = static_cast<int64_t>(s) * nbActions + a;
    return static_cast<int>(sm.off[i + 1] - sm.off[i]);
  }
  const int* rowColumns(int s, int a) const {
    if (!stateMajor()) return P[a]->rowColumns(s);
    return sm.cols + sm.off[static_cast<int64_t>(s) * nbActions + a];
  }
  const double* rowValues(int s, int a) const {
    if (!stateMajor()) return P[a]->rowValues(s);
    return sm.vals + sm.off[static_cast<int64_t>(s) * nbActions + a];
  }
  // The packed rows of every action index (slots of actions outside the
  // walk are empty), valid while current().
  const actionRows* rowTables() const { return rows.data(); }
  // Whether the flat tables still describe the matrices: false only once a
  // matrix was changed after the view was built (a caller's observer may
  // do so between sweeps); the sweeps then read the matrices themselves.
  bool current() const;
  // Whether the sweeps should request the value cells they will read ahead
  // of time (scattered reads of a large value vector).
  bool readsAhead() const { return ahead; }
  rowsKind kindOfRows() const { return kind; }
  // The one-step reward of (s, a): the sum of the reward matrix's entries
  // of row s in column a, from 0.0 in stored order, as when the view was
  // built.
  double rewardOf(int s, int a) const {
    if (!rewardsCurrent()) return rewardMatrix->getEntry(s, a);
    return rew[static_cast<size_t>(s) * nbActions + a];
  }
  // The dense (state, action) reward table, row-major, valid while
  // current(): a table of the view's own, or the reward matrix's values
  // themselves when its rows already are that table (rows 0..n-1 holding
  // the columns 0..m-1 once each, in order, each value the same bits as
  // 0.0 plus it), which saves the copy.
  const double* rewardTable() const { return rew; }
  const double* rewardRow(int s) const {
    return rew + static_cast<size_t>(s) * nbActions;
  }

 private:
  zelvane::engine::modelUse use;
  bool statesOrdered = true;
  bool actionsOrdered = true;
  std::vector<int> stateOrder;
  std::vector<int> actionOrder;
  std::vector<sparseMatrix*> P;  // by action index
  std::vector<actionRows> rows;  // by action index
  bool ahead = false;
  rowsKind kind = rowsKind::mixed;
  stateMajorRows sm;             // set when the sweeps read a state-major table
  // The copy of a per-action model's matrices that sm points into, held
  // for the life of the view.
  std::shared_ptr<const zelvane::engine::stateMajorCopy> layout;
  std::vector<double> R;         // nbStates x nbActions, row-major, unless
  sparseMatrix* rewardMatrix = nullptr;  // the rewards are read from it
  const double* rew = nullptr;   // R's data or rewardMatrix's values

  // Whether rew still holds the rewards (the reward matrix, when it is
  // read in place, was not changed since the view was built).
  bool rewardsCurrent() const {
    return rewardMatrix == nullptr ||
           (rewardMatrix->isPacked() && rewardMatrix->values() == rew);
  }
};

#endif
