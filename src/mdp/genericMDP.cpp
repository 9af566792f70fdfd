#include "mdp/genericMDP.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "matrix/sparseMatrix.h"
#include "matrix/storeEntry.h"
#include "sets/zelvaneSet.h"
#include "util/cArray.h"

namespace {

const char kSeparator[] = "#############################################";

// A zero-filled state buffer for `set`, released automatically.
zelvane::cArray<int> stateBuffer(zelvaneSet* set) {
  return zelvane::zeroedState(set->totNbDims());
}

// Cell (i, j), reading a row the matrix does not have as empty.
double cellOrZero(sparseMatrix* m, long long i, long long j) {
  if (i < 0 || i >= m->origSize) return 0.0;
  return m->getEntry(static_cast<int>(i), static_cast<int>(j));
}

bool isPlainSparse(sparseMatrix* m) { return typeid(*m) == typeid(sparseMatrix); }

// One term of an expected reward: sum + reward x probability. Both walks of
// cost_perStage go through this one out-of-line copy so that they execute
// the same instructions. When two NaNs meet, the one that survives (and
// its sign, printed as "nan" or "-nan") depends on the operand order the
// compiler picked; that choice must not depend on which walk ran.
[[gnu::noinline]] double addExpectedTerm(double sum, double r, double p) {
  return sum + r * p;
}

}  // namespace

genericMDP::genericMDP(std::string type, std::string rule, zelvaneSet* states,
                       zelvaneSet* actions, sparseMatrix* reward)
    : type(type), rule(rule), stateSpace(states), actionSpace(actions), reward(reward),
      isMin(rule == "min") {
  transitions.assign(static_cast<size_t>(std::max(0L, actions->cardinal())), nullptr);
}

genericMDP::genericMDP(std::string type, std::string rule, zelvaneSet* states,
                       zelvaneSet* actions, std::vector<sparseMatrix*> trans,
                       sparseMatrix* reward)
    : type(type), rule(rule), stateSpace(states), actionSpace(actions), reward(reward),
      isMin(rule == "min") {
  copyTransitions(trans);
}

genericMDP::genericMDP(std::string type, std::string rule, zelvaneSet* states,
                       zelvaneSet* actions, std::vector<sparseMatrix*> trans,
                       std::vector<sparseMatrix*> rewards)
    : type(type), rule(rule), stateSpace(states), actionSpace(actions), reward(nullptr),
      isMin(rule == "min") {
  copyTransitions(trans);
  reward = cost_perStage(rewards);
}

void genericMDP::copyTransitions(const std::vector<sparseMatrix*>& trans) {
  long n = actionSpace->cardinal();
  for (long a = 0; a < n; a++) transitions.push_back(trans.at(static_cast<size_t>(a)));
}

genericMDP::~genericMDP() {}

void genericMDP::addMatrix(int a, sparseMatrix* m) {
  inUse.refuseChange("genericMDP: the model is in use by a solve or an export");
  transitions.at(a) = m;
}

// A matrix that another model's solve still reads is deleted when that
// solve ends.
void genericMDP::deleMatrix(int a) {
  inUse.refuseChange("genericMDP: the model is in use by a solve or an export");
  sparseMatrix*& slot = transitions.at(a);
  if (slot != nullptr) {
    zelvane::dispose(slot);
    slot = nullptr;
  }
}

void genericMDP::clearRew() {
  inUse.refuseChange("genericMDP: the model is in use by a solve or an export");
  zelvane::dispose(reward);
  reward = nullptr;
}

// Expected one-stage reward of every (state, action) pair: the sum over the
// destinations d, in walking order, of reward(s, d) x probability(s, d).
//
// When both sets walk in index order and the matrices are plain sparse
// matrices, only the destinations stored in either row are visited, in
// increasing column order. That gives the same sum bit for bit as the full
// walk: a destination stored in neither row adds 0.0 x 0.0, and one stored
// in a single row adds x * 0.0; both are zeros that cannot change a sum that
// starts at +0.0, unless x is infinite or NaN, and such cells are visited.
//
// A missing transition or reward matrix, one with fewer rows than there are
// states, or an infinite state or action space is reported and gives a null
// result instead of a crash.
sparseMatrix* genericMDP::cost_perStage(std::vector<sparseMatrix*> rewards) {
  const long card = stateSpace->cardinal();
  const long nbActions = actionSpace->cardinal();
  if (card < 0 || card > INT_MAX || nbActions < 0 || nbActions > INT_MAX) {
    fprintf(stderr, "Error in genericMDP::cost_perStage: the state or action space is infinite or exceeds the range of linear indices. Null returned.\n");
    return nullptr;
  }
  const int n = static_cast<int>(card);
  bool plain = walksInIndexOrder(stateSpace) && walksInIndexOrder(actionSpace);
  {
    zelvane::cArray<int> act = stateBuffer(actionSpace);
    actionSpace->firstState(act.get());
    for (long j = 0; j < nbActions; j++) {
      int a = actionSpace->index(act.get());
      sparseMatrix* r = rewards.at(a);
      sparseMatrix* p = transitions.at(a);
      if (r == nullptr || p == nullptr || r->origSize < card || p->origSize < card) {
        fprintf(stderr, "Error in genericMDP::cost_perStage: missing or undersized transition or reward matrix for action %d. Null returned.\n", a);
        return nullptr;
      }
      plain = plain && isPlainSparse(r) && isPlainSparse(p);
      actionSpace->nextState(act.get());
    }
  }
  // Owned here until returned, so that a failed allocation below leaks nothing.
  std::unique_ptr<sparseMatrix> result(new sparseMatrix(n, static_cast<int>(nbActions)));
  if (plain) {
    std::vector<double> cellR(static_cast<size_t>(n), 0.0);
    std::vector<double> cellP(static_cast<size_t>(n), 0.0);
    std::vector<char> seen(static_cast<size_t>(n), 0);
    std::vector<int> cols;
    for (int a = 0; a < static_cast<int>(nbActions); a++) {
      sparseMatrix* r = rewards.at(a);
      sparseMatrix* p = transitions.at(a);
      for (int s = 0; s < n; s++) {
        cols.clear();
        auto gather = [&](sparseMatrix* m, std::vector<double>& cell) {
          const int len = m->rowLength(s);
          const int* c = m->rowColumns(s);
          const double* v = m->rowValues(s);
          for (int k = 0; k < len; k++) {
            if (c[k] >= n) continue;  // the walk never reaches such columns
            if (!seen[c[k]]) {
              seen[c[k]] = 1;
              cols.push_back(c[k]);
            }
            cell[c[k]] += v[k];
          }
        };
        gather(r, cellR);
        gather(p, cellP);
        std::sort(cols.begin(), cols.end());
        double sum = 0.0;
        for (int d : cols) {
          sum = addExpectedTerm(sum, cellR[d], cellP[d]);
          cellR[d] = 0.0;
          cellP[d] = 0.0;
          seen[d] = 0;
        }
        zelvane::storeEntry(*result, s, a, sum);
      }
    }
    return result.release();
  }
  zelvane::cArray<int> act = stateBuffer(actionSpace);
  zelvane::cArray<int> orig = stateBuffer(stateSpace);
  zelvane::cArray<int> dest = stateBuffer(stateSpace);
  actionSpace->firstState(act.get());
  for (long j = 0; j < nbActions; j++) {
    int a = actionSpace->index(act.get());
    stateSpace->firstState(orig.get());
    for (long i = 0; i < card; i++) {
      int s = stateSpace->index(orig.get());
      double sum = 0.0;
      stateSpace->firstState(dest.get());
      for (long k = 0; k < card; k++) {
        int d = stateSpace->index(dest.get());
        double r = rewards.at(a)->getEntry(s, d);
        sum = addExpectedTerm(sum, r, transitions.at(a)->getEntry(s, d));
        stateSpace->nextState(dest.get());
      }
      zelvane::storeEntry(*result, s, a, sum);
      stateSpace->nextState(orig.get());
    }
    actionSpace->nextState(act.get());
  }
  return result.release();
}

void genericMDP::writeMDP() {
  const long nbStates = stateSpace->cardinal();
  const long nbActions = actionSpace->cardinal();
  printf("%s\n", kSeparator);
  printf("write MDP\n");
  printf("MDP type (discrete,continuous): %s \n", type.c_str());
  printf("MDP rule (min,max): %s \n", rule.c_str());
  printf("%s\n", kSeparator);
  printf("State space size: %d\n", static_cast<int>(nbStates));
  printf("Action space size: %d\n", static_cast<int>(nbActions));
  printf("State  dimension: %d\n", stateSpace->totNbDims());
  printf("Action dimension: %d\n", actionSpace->totNbDims());
  printf("%s\n", kSeparator);
  printf("Transition matrix per action:\n");
  {
    zelvane::cArray<int> act = stateBuffer(actionSpace);
    actionSpace->firstState(act.get());
    for (long i = 0; i < nbActions; i++) {
      int a = actionSpace->index(act.get());
      printf("action: %d\n", a);
      sparseMatrix* m = transitions.at(a);
      if (m == nullptr) {
        printf("Error There is no matrix in the vector at action  %d\n", a);
        return;
      }
      for (long j = 0; j < nbStates; j++) {
        for (long k = 0; k < nbStates; k++) printf("%f\t", cellOrZero(m, j, k));
        printf("\n");
      }
      actionSpace->nextState(act.get());
    }
  }
  printf("%s\n", kSeparator);
  printf("Reward Matrix (state,action):\n");
  // The model has no reward after clearRew(): say so instead of reading it.
  if (reward == nullptr) {
    printf("Error There is no reward matrix in the model\n");
    return;
  }
  for (long i = 0; i < nbStates; i++) {
    for (long j = 0; j < nbActions; j++) printf("%f\t", cellOrZero(reward, i, j));
    printf("\n");
  }
  printf("%s\n", kSeparator);
  printf("%s\n", kSeparator);
}
