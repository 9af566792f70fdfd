#ifndef ZELVANE_BULK_BULKMODEL_H
#define ZELVANE_BULK_BULKMODEL_H

#include <cstdint>

class genericMDP;

// A model's data as arrays, for callers that compute with it in bulk (the
// Python package's policy evaluation, Q-values and policy iteration): the
// transitions stacked state-major, row s * A + a holding row s of the
// matrix of action index a as stored (order, duplicates and zeros kept),
// and the dense (state, action) reward table.

namespace zelvane {

struct stackedShape {
  int states = 0;
  int actions = 0;
  long long entries = 0;  // stored entries of the stacked rows
};

// The shape of the stacking: states and actions are the cardinals of the
// model's sets. A missing set or matrix, a matrix with fewer rows than
// states, or a column past the last state throws std::invalid_argument.
stackedShape stackedShapeOf(genericMDP& model);

// Fills the stacked CSR arrays (indptr: S * A + 1 cells, indices and data:
// the shape's entries) and the row-major S x A reward table, each cell the
// sum of its row's entries of that column from 0.0 in stored order, as
// getEntry reads it (columns past the last action are left out).
void stackModel(genericMDP& model, const stackedShape& shape, int64_t* indptr,
                int32_t* indices, double* data, double* rewards);

}  // namespace zelvane

#endif
