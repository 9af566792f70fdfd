#include "mdp/engine/modelUse.h"

#include <algorithm>
#include <mutex>

#include "matrix/sparseMatrix.h"
#include "mdp/genericMDP.h"
#include "sets/zelvaneSet.h"

namespace zelvane {
namespace engine {

namespace {

// Readying a matrix changes its layout; two first uses of one matrix must
// not do it at once, nor a first use while another one checks whether it
// is held.
std::mutex& readying() {
  static std::mutex lock;
  return lock;
}

// Holds m, packing it first when nothing holds it (see modelUse).
void hold(sparseMatrix* m, std::vector<sparseMatrix*>& held) {
  if (m->inUse.idle()) m->pack();
  m->inUse.acquire();
  held.push_back(m);
}

// Holds s and the sets it is made of (their walks are part of its own).
void hold(zelvaneSet* s, std::vector<zelvaneSet*>& held) {
  s->inUse.acquire();
  held.push_back(s);
  for (int k = 0; k < s->partCount(); k++)
    if (s->part(k) != nullptr) hold(s->part(k), held);
}

}  // namespace

modelUse::modelUse(genericMDP& model) {
  try {
    acquire(model);
  } catch (...) {
    release();
    throw;
  }
}

modelUse::modelUse(sparseMatrix& matrix) { acquire(matrix); }

void modelUse::acquire(genericMDP& model) {
  std::lock_guard<std::mutex> lock(readying());
  model.inUse.acquire();
  models.push_back(&model);
  for (zelvaneSet* s : {model.getStateSpace(), model.getActionSpace()})
    if (s != nullptr) hold(s, sets);
  // Each matrix once, however many slots hold it.
  const std::vector<sparseMatrix*>& trans = model.getTransitions();
  std::vector<sparseMatrix*> distinct(trans.begin(), trans.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (sparseMatrix* m : distinct)
    if (m != nullptr) hold(m, matrices);
  sparseMatrix* r = model.getReward();
  if (r != nullptr && !std::binary_search(distinct.begin(), distinct.end(), r))
    hold(r, matrices);
}

void modelUse::acquire(sparseMatrix& matrix) {
  std::lock_guard<std::mutex> lock(readying());
  if (matrix.inUse.idle()) matrix.pack();
  matrix.inUse.acquire();
  matrices.push_back(&matrix);
}

void modelUse::release() {
  // Models first: a deferred deletion of a model leaves its matrices alone.
  for (genericMDP* m : models)
    if (m->inUse.release()) delete m;
  for (zelvaneSet* s : sets)
    if (s->inUse.release()) delete s;
  for (sparseMatrix* m : matrices)
    if (m->inUse.release()) delete m;
  models.clear();
  sets.clear();
  matrices.clear();
}

}  // namespace engine
}  // namespace zelvane
