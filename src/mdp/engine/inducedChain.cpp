#include "mdp/engine/inducedChain.h"

#include <algorithm>
#include <memory>
#include <new>

#include "matrix/sparseMatrix.h"
#include "mdp/engine/argumentChecks.h"
#include "mdp/genericMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "util/cArray.h"

namespace zelvane {
namespace engine {

// Row i of the chain holds the cells (i, j) of the chosen action's matrix
// whose value (the sum of their stored entries) is strictly positive, added
// in increasing column order. Only the stored entries are visited: they are
// summed per column from 0.0 in stored order, exactly as getEntry sums them,
// and a column without entries would give 0.0, which is never copied, so the
// result is the one the full scan over all n columns gives.
sparseMatrix* chainOf(genericMDP& model, const modelView& v, const int* act,
                      const char* who) {
  const int n = v.nbStates;
  std::unique_ptr<sparseMatrix> chain(new sparseMatrix(n));
  cArray<double> cell = zeroed<double>(n);
  cArray<char> seen = zeroed<char>(n);
  cArray<int> cols = zeroed<int>(n);
  for (int i = 0; i < n; i++) {
    const int a = act[i];
    if (!usableAction(model, v, a, who)) return nullptr;
    const sparseMatrix* M = v.matrix(a);
    const int len = M->rowLength(i);
    const int* c = M->rowColumns(i);
    const double* x = M->rowValues(i);
    int count = 0;
    for (int e = 0; e < len; e++) {
      const int j = c[e];
      if (!seen[j]) {
        seen[j] = 1;
        cols[count++] = j;
      }
      cell[j] += x[e];
    }
    std::sort(cols.get(), cols.get() + count);
    for (int t = 0; t < count; t++) {
      const int j = cols[t];
      const double p = cell[j];
      cell[j] = 0.0;
      seen[j] = 0;
      // The cell is new in this row, so this appends just as addToEntry
      // would, without searching the row for the column first.
      if (p > 0.0 && !chain->setEntry(i, j, p)) throw std::bad_alloc();
    }
  }
  return chain.release();
}

sparseMatrix* inducedChain(genericMDP& model, solutionMDP* policy,
                           const char* who) {
  modelView v;
  if (!v.build(model, who)) return nullptr;
  feedbackSolutionMDP* f = asPolicy(policy);
  if (f == nullptr) return nullptr;
  if (!coversModel(f, v.nbStates, who, true, false)) return nullptr;
  return chainOf(model, v, f->getAction(), who);
}

}  // namespace engine
}  // namespace zelvane
