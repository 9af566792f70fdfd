#ifndef ZELVANE_MDP_ENGINE_MODELUSE_H
#define ZELVANE_MDP_ENGINE_MODELUSE_H

#include <vector>

class genericMDP;
class sparseMatrix;
class zelvaneSet;

namespace zelvane {
namespace engine {

// Holds a model, its two sets (with the sets they are made of) and its
// matrices (or one matrix) for the length of a solve or an export (util/useCount.h): meanwhile their
// changing operations throw zelvane::objectInUse, and a deletion asked for
// through the binding (or by another model's deleMatrix or clearRew)
// happens when the last use ends. Solves of one model may run side by side
// on several threads: each holds it, and all of them only read it.
//
// The first use of a matrix packs it (sparseMatrix::pack), as one step
// under a process-wide lock. A matrix that is already held is never
// changed again until its last use ends, so readers on other threads never
// see it move.
class modelUse {
 public:
  modelUse() = default;
  explicit modelUse(genericMDP& model);
  explicit modelUse(sparseMatrix& matrix);
  ~modelUse() { release(); }
  modelUse(const modelUse&) = delete;
  modelUse& operator=(const modelUse&) = delete;

  // Holds the model (the matrix) besides what is already held. Throws
  // objectInUse as said above; what was acquired stays held until release.
  void acquire(genericMDP& model);
  void acquire(sparseMatrix& matrix);
  // Ends every use held, deleting what was deleted meanwhile.
  void release();

 private:
  std::vector<genericMDP*> models;
  std::vector<zelvaneSet*> sets;
  std::vector<sparseMatrix*> matrices;
};

}  // namespace engine
}  // namespace zelvane

#endif
