#ifndef ZELVANE_IO_PETSCEXPORT_H
#define ZELVANE_IO_PETSCEXPORT_H

#include <cstdint>
#include <string>

class genericMDP;

// Export of a model to PETSc's binary matrix format, the layout read by
// PETSc's MatLoad and by the distributed MDP solvers built on it:
//
//   <prefix>P.bin    the transitions stacked by state: (S*A) x S, row
//                    s*A + a holding the distribution of (state s, action a)
//   <prefix>g.bin    the rewards: S x A, every (s, a) cell stored
//   <prefix>meta.json  criterion, sense, discount, sizes, shapes of the sets
//
// A matrix file is big-endian: the class id 1211216, rows, columns, stored
// entries, one length per row, the column indices (ascending within a row),
// then the values as float64. The integer fields are 32-bit, or 64-bit
// (PETSc built with 64-bit indices) when asked or when a count needs it.
//
// Each row is written as the solvers read it: duplicate columns summed in
// stored order (the value getEntry gives), cells that sum to zero dropped.
// Writing streams: memory stays at one row of scratch plus fixed buffers,
// whatever the model's size.

struct petscExportOptions {
  // 64-bit integer fields even when every count fits in 32 bits.
  bool index64 = false;
  // Refuse a transition row that is not a distribution (a negative cell, or
  // a sum further than `tolerance` from 1).
  bool check = true;
  double tolerance = 1e-10;
};

struct petscExportSummary {
  int64_t states = 0;
  int64_t actions = 0;
  int64_t entries = 0;  // stored entries of P.bin after merging
  bool index64 = false;
};

// Writes the three files. Throws std::invalid_argument, before any file is
// created, for a model that cannot be written (an infinite or empty set, a
// missing matrix, a matrix too small for the sets, a column past the last
// state, a row refused by the check) and std::runtime_error when a file
// cannot be created or written.
petscExportSummary exportPetsc(genericMDP& model, const std::string& prefix,
                               const petscExportOptions& options = {});

namespace zelvane {
class stateMajorModel;
}

// The same files from a state-major model: its stacked matrix is written
// row by row where it lies, each row as the per-action model of the same
// data (StateMajorModel.to_mdp) would give it, so the files are the same
// byte for byte; the sets are described as the intervals 0..S-1 and
// 0..A-1. Throws std::invalid_argument for a model that is not complete,
// has no state or 2^31 states or more, or fails its check (offsets,
// columns, values) or the row check, before any file is created.
petscExportSummary exportPetsc(const zelvane::stateMajorModel& model, const std::string& prefix,
                               const petscExportOptions& options = {});

// Whether a matrix of these counts needs 64-bit integer fields.
bool petscNeedsIndex64(int64_t rows, int64_t cols, int64_t entries);

#endif
