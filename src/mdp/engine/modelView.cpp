#include "mdp/engine/modelView.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>

#include "mdp/genericMDP.h"
#include "model/stateMajorModel.h"
#include "sets/zelvaneSet.h"
#include "util/cArray.h"

namespace {

// Linear indices met by walking `set` from its first state, in order.
std::vector<int> walkIndices(zelvaneSet* set, int count) {
  std::vector<int> order(static_cast<size_t>(count));
  zelvane::cArray<int> buffer = zelvane::zeroedState(set->totNbDims());
  set->firstState(buffer.get());
  for (int k = 0; k < count; k++) {
    order[k] = set->index(buffer.get());
    set->nextState(buffer.get());
  }
  return order;
}

// Largest column stored in rows 0..rows-1 of m (-1 when there is none).
int maxColumn(const sparseMatrix* m, int rows) {
  int largest = -1;
  for (int i = 0; i < rows; i++) {
    const int len = m->rowLength(i);
    const int* c = m->rowColumns(i);
    for (int k = 0; k < len; k++)
      if (c[k] > largest) largest = c[k];
  }
  return largest;
}

// Whether the packed reward matrix r already is the dense table of n states
// and m actions: row s holds the columns 0..m-1 once each, in order, so that
// its entries follow each other as the table's cells do, and every value
// has the bits of 0.0 plus it (the table's cell; not so for -0.0 or a
// signalling NaN).
bool readInPlace(sparseMatrix* r, int n, int m) {
  if (!r->isPacked()) return false;
  for (int s = 0; s < n; s++) {
    const int* c = r->rowColumns(s);
    const double* v = r->rowValues(s);
    if (r->rowLength(s) != m || v != r->values() + static_cast<long long>(s) * m) return false;
    for (int a = 0; a < m; a++) {
      const double cell = 0.0 + v[a];
      if (c[a] != a || std::memcmp(&cell, &v[a], sizeof cell) != 0) return false;
    }
  }
  return true;
}

// The state-major copy of the rows of states 0..n-1 of P (one matrix per
// action index, each packed and holding its columns).
std::shared_ptr<const zelvane::engine::stateMajorCopy> layOut(const std::vector<sparseMatrix*>& P,
                                                              int n) {
  auto copy = std::make_shared<zelvane::engine::stateMajorCopy>();
  const int m = static_cast<int>(P.size());
  copy->states = n;
  copy->from.assign(P.begin(), P.end());
  for (const sparseMatrix* M : P) copy->stamps.push_back(M->inUse.stamp());
  int64_t entries = 0;
  for (const sparseMatrix* M : P)
    for (int s = 0; s < n; s++) entries += M->rowLength(s);
  copy->off.resize(static_cast<size_t>(n) * m + 1);
  copy->cols.resize(static_cast<size_t>(entries) + sparseMatrix::kReadAhead, 0);
  copy->vals.resize(static_cast<size_t>(entries));
  int64_t at = 0;
  copy->off[0] = 0;
  for (int s = 0; s < n; s++) {
    for (int a = 0; a < m; a++) {
      const int len = P[a]->rowLength(s);
      if (len > 0) {
        std::memcpy(copy->cols.data() + at, P[a]->rowColumns(s), sizeof(int) * static_cast<size_t>(len));
        std::memcpy(copy->vals.data() + at, P[a]->rowValues(s), sizeof(double) * static_cast<size_t>(len));
      }
      at += len;
      copy->off[static_cast<size_t>(s) * m + a + 1] = at;
    }
  }
  return copy;
}

}  // namespace

bool zelvane::engine::stateMajorCopy::describes(sparseMatrix* const* P, size_t count, int n) const {
  if (n != states || count != from.size()) return false;
  for (size_t a = 0; a < count; a++)
    if (P[a] != from[a] || P[a]->inUse.stamp() != stamps[a]) return false;
  return true;
}

bool modelView::build(genericMDP& model, const char* who) {
  use.acquire(model);
  zelvaneSet* states = model.getStateSpace();
  zelvaneSet* actions = model.getActionSpace();
  const long card = states->cardinal();
  const long nbAct = actions->cardinal();
  if (card < 0 || card > INT_MAX || nbAct < 0 || nbAct > INT_MAX) {
    fprintf(stderr, "Error in %s: the state or action space is infinite or exceeds the range of linear indices. No solution returned.\n", who);
    return false;
  }
  nbStates = static_cast<int>(card);
  nbActions = static_cast<int>(nbAct);
  sm = stateMajorRows();

  statesOrdered = walksInIndexOrder(states);
  if (!statesOrdered) {
    stateOrder = walkIndices(states, nbStates);
    for (int s : stateOrder) {
      if (s < 0 || s >= nbStates) {
        fprintf(stderr, "Error in %s: the state walk gives index %d outside [0, %d). No solution returned.\n", who, s, nbStates);
        return false;
      }
    }
  }
  actionsOrdered = walksInIndexOrder(actions);
  if (!actionsOrdered) actionOrder = walkIndices(actions, nbActions);

  // Checked access in walking order, as the solvers' own walk would do it.
  const std::vector<sparseMatrix*>& trans = model.getTransitions();
  P.assign(trans.size(), nullptr);
  rows.assign(trans.size(), actionRows());
  ahead = false;
  bool allNarrow = true;
  bool allUniform = true;
  for (int j = 0; j < nbActions; j++) {
    int a = action(j);
    sparseMatrix* m = trans.at(static_cast<size_t>(a));
    if (m == nullptr) {
      fprintf(stderr, "Error in %s: no transition matrix for action %d. No solution returned.\n", who, a);
      return false;
    }
    // A matrix wider than the state space is fine as long as no stored
    // entry points past the last state: only such an entry would make a
    // sweep read outside the value vector. Columns are below destSize, so
    // the scan is needed only for a wider matrix. The model's use has
    // packed the matrix, when memory allowed.
    if (m->origSize < nbStates ||
        (m->destSize > nbStates && maxColumn(m, nbStates) >= nbStates)) {
      fprintf(stderr, "Error in %s: the transition matrix of action %d is %lldx%lld, the model has %d states. No solution returned.\n",
              who, a, m->origSize, m->destSize, nbStates);
      return false;
    }
    // Packing needs memory only for rows appended to out of turn; without
    // it the flat table cannot describe the rows.
    if (!m->isPacked()) throw std::bad_alloc();
    P[a] = m;
    rows[a] = actionRows{m->narrowOffsets(), m->offsets(), m->uniformLength(), m->columns(), m->values()};
    if (m->readsAhead()) ahead = true;
    allNarrow = allNarrow && rows[a].off32 != nullptr;
    allUniform = allUniform && rows[a].off32 == nullptr && rows[a].off == nullptr;
  }
  kind = allNarrow ? rowsKind::narrow : allUniform ? rowsKind::uniform : rowsKind::mixed;

  // The sweeps read all actions of a state side by side: one stream of
  // entries instead of one per action. The copy holds each row's entries
  // in their stored order, so every sum is the one the matrices give. It
  // is made once and kept by the model while its matrices are unchanged.
  layout.reset();
  if (nbActions > 0 && static_cast<int>(P.size()) >= nbActions &&
      std::find(P.begin(), P.begin() + nbActions, nullptr) == P.begin() + nbActions) {
    const std::vector<sparseMatrix*> used(P.begin(), P.begin() + nbActions);
    layout = std::atomic_load(&model.solverLayout);
    if (!layout || !layout->describes(used.data(), used.size(), nbStates)) {
      layout = layOut(used, nbStates);
      std::atomic_store(&model.solverLayout, layout);
    }
    sm = layout->rows();
  }

  sparseMatrix* r = model.getReward();
  if (r == nullptr) {
    fprintf(stderr, "Error in %s: the model has no reward matrix. No solution returned.\n", who);
    return false;
  }
  if (r->origSize < nbStates) {
    fprintf(stderr, "Error in %s: the reward matrix has %lld rows, the model has %d states. No solution returned.\n",
            who, r->origSize, nbStates);
    return false;
  }
  rewardMatrix = nullptr;
  const bool plain = typeid(*r) == typeid(sparseMatrix);
  if (plain && readInPlace(r, nbStates, nbActions)) {
    R.clear();
    R.shrink_to_fit();
    rewardMatrix = r;
    rew = r->values();
    return true;
  }
  R.assign(static_cast<size_t>(nbStates) * nbActions, 0.0);
  for (int s = 0; s < nbStates; s++) {
    double* row = R.data() + static_cast<size_t>(s) * nbActions;
    if (plain) {
      // Same sums as getEntry: per column, from 0.0, in stored order.
      const int len = r->rowLength(s);
      const int* c = r->rowColumns(s);
      const double* v = r->rowValues(s);
      for (int k = 0; k < len; k++)
        if (c[k] >= 0 && c[k] < nbActions) row[c[k]] += v[k];
    } else {
      for (int a = 0; a < nbActions; a++) row[a] = r->getEntry(s, a);
    }
  }
  rew = R.data();
  return true;
}

bool modelView::build(const zelvane::stateMajorModel& model, const char* who) {
  if (model.nbStates() > INT_MAX) {
    fprintf(stderr, "Error in %s: the model has %lld states, more than the solvers' linear indices reach (2^31 - 1). No solution returned.\n",
            who, static_cast<long long>(model.nbStates()));
    return false;
  }
  if (!model.complete()) {
    fprintf(stderr, "Error in %s: the model holds %lld of its %lld states. No solution returned.\n", who,
            static_cast<long long>(model.filledStates()), static_cast<long long>(model.nbStates()));
    return false;
  }
  if (model.columns32() == nullptr && model.nbEntries() > 0) {
    fprintf(stderr, "Error in %s: the model's columns are 64-bit; the solvers read 32-bit columns. No solution returned.\n", who);
    return false;
  }
  if (zelvane::modelFault fault = model.check()) {
    fprintf(stderr, "Error in %s: %s: %s. No solution returned.\n", who, fault.field.c_str(), fault.message.c_str());
    return false;
  }
  nbStates = static_cast<int>(model.nbStates());
  nbActions = model.nbActions();
  statesOrdered = actionsOrdered = true;
  stateOrder.clear();
  actionOrder.clear();
  P.clear();
  rows.clear();
  kind = rowsKind::stateMajor;
  layout.reset();
  // The arrays end with their last entry: the read-ahead stops
  // kReadAhead entries before it. It is taken on the same grounds as for a
  // matrix (a value vector larger than the caches, read at scattered
  // places).
  const int64_t entries = model.nbEntries();
  sm = stateMajorRows{model.rowOffsets(), model.columns32(), model.values(),
                      entries - sparseMatrix::kReadAhead};
  ahead = model.scatteredReads();
  rewardMatrix = nullptr;
  // A per-action model's reward table holds 0.0 + r: the same bits as r
  // except for -0.0, which becomes 0.0. Read in place unless one is there.
  const double* r = model.rewards();
  const size_t cells = static_cast<size_t>(nbStates) * nbActions;
  bool negativeZero = false;
  for (size_t k = 0; k < cells && !negativeZero; k++) negativeZero = r[k] == 0.0 && std::signbit(r[k]);
  if (!negativeZero) {
    R.clear();
    R.shrink_to_fit();
    rew = r;
    return true;
  }
  R.resize(cells);
  for (size_t k = 0; k < cells; k++) R[k] = 0.0 + r[k];
  rew = R.data();
  return true;
}

bool modelView::current() const {
  if (!rewardsCurrent()) return false;
  if (layout && !layout->describes(P.data(), static_cast<size_t>(nbActions), nbStates)) return false;
  for (size_t a = 0; a < P.size(); a++) {
    const sparseMatrix* m = P[a];
    if (m != nullptr && (!m->isPacked() || m->narrowOffsets() != rows[a].off32 ||
                         m->offsets() != rows[a].off ||
                         m->uniformLength() != rows[a].width ||
                         m->columns() != rows[a].cols || m->values() != rows[a].vals))
      return false;
  }
  return true;
}
