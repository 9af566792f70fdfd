/*
 * Turns a genericMDP into flat arrays in two passes that must run in this order. stackedShapeOf
 * checks the state and action sets, the reward matrix and each transition matrix, and counts the
 * stored transition entries. The caller sizes its arrays from that shape, then stackModel copies
 * the transitions and builds the dense reward table. Both passes fetch the matrices through
 * transitionOf, so a model refused in the first pass throws before anything is written.
 */
#include "bulk/bulkModel.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "matrix/sparseMatrix.h"
#include "mdp/genericMDP.h"
#include "sets/zelvaneSet.h"
#include "util/interrupt.h"

namespace zelvane {

namespace {

// pollInterrupt runs at states 0, 4096, 8192 and so on, which keeps the check out of the inner
// loops.
constexpr int kStatesPerPoll = 4096;

// The cardinal must fit an int because rows and columns are indexed by int below; zero, a negative
// count or one above 2^31 - 1 throws.
int cardinalOf(zelvaneSet* set, const char* what) {
  if (set == nullptr) throw std::invalid_argument(std::string("the model has no ") + what + " set");
  const long n = set->cardinal();
  if (n < 1 || n > 0x7fffffffL)
    throw std::invalid_argument(std::string("the ") + what + " set must be finite and non-empty");
  return static_cast<int>(n);
}

// An action index past the end of the transitions vector is treated like a null entry and throws.
sparseMatrix* transitionOf(genericMDP& model, int a, int states) {
  const std::vector<sparseMatrix*>& trans = model.getTransitions();
  sparseMatrix* p = a < static_cast<int>(trans.size()) ? trans[static_cast<size_t>(a)] : nullptr;
  if (p == nullptr) throw std::invalid_argument("no transition matrix for action " + std::to_string(a));
  if (p->origSize < states)
    throw std::invalid_argument("the transition matrix of action " + std::to_string(a) +
                                " has fewer rows than the model has states");
  return p;
}

}  // namespace

stackedShape stackedShapeOf(genericMDP& model) {
  stackedShape shape;
  shape.states = cardinalOf(model.getStateSpace(), "state");
  shape.actions = cardinalOf(model.getActionSpace(), "action");
  sparseMatrix* reward = model.getReward();
  if (reward == nullptr || reward->origSize < shape.states)
    throw std::invalid_argument("the model has no reward matrix, or one with fewer rows than states");
  for (int a = 0; a < shape.actions; a++) {
    sparseMatrix* p = transitionOf(model, a, shape.states);
    for (int s = 0; s < shape.states; s++) {
      const int n = p->rowLength(s);
      const int* c = p->rowColumns(s);
      for (int k = 0; k < n; k++)
        if (c[k] < 0 || c[k] >= shape.states)
          throw std::invalid_argument("the transition matrix of action " + std::to_string(a) +
                                      " has a column outside the states");
      shape.entries += n;
    }
  }
  return shape;
}

void stackModel(genericMDP& model, const stackedShape& shape, int64_t* indptr,
                int32_t* indices, double* data, double* rewards) {
  const int S = shape.states, A = shape.actions;
  std::vector<sparseMatrix*> P(static_cast<size_t>(A));
  for (int a = 0; a < A; a++) P[static_cast<size_t>(a)] = transitionOf(model, a, S);
  sparseMatrix* reward = model.getReward();
  // A class derived from sparseMatrix may read its cells its own way.
  const bool plain = typeid(*reward) == typeid(sparseMatrix);
  // at counts the entries written so far, so each indptr cell is the end of one stacked row; with
  // A = 3, the row of s = 1, a = 2 ends at indptr[6].
  long long at = 0;
  indptr[0] = 0;
  for (int s = 0; s < S; s++) {
    if (s % kStatesPerPoll == 0) pollInterrupt();
    for (int a = 0; a < A; a++) {
      const sparseMatrix* p = P[static_cast<size_t>(a)];
      const int n = p->rowLength(s);
      std::copy(p->rowColumns(s), p->rowColumns(s) + n, indices + at);
      std::copy(p->rowValues(s), p->rowValues(s) + n, data + at);
      at += n;
      indptr[static_cast<long long>(s) * A + a + 1] = at;
    }
    double* row = rewards + static_cast<long long>(s) * A;
    if (!plain) {
      for (int a = 0; a < A; a++) row[a] = reward->getEntry(s, a);
      continue;
    }
    // Stored entries are summed, so duplicate cells of one (state, action) add up and cells with
    // no entry stay 0.0; entries 1.5 and 2.0 at column 1 give row[1] = 3.5.
    std::fill(row, row + A, 0.0);
    const int n = reward->rowLength(s);
    const int* c = reward->rowColumns(s);
    const double* x = reward->rowValues(s);
    for (int k = 0; k < n; k++)
      if (c[k] >= 0 && c[k] < A) row[c[k]] += x[k];
  }
}

}  // namespace zelvane
