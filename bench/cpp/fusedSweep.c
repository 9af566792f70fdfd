/* The memory-bound limit of one Jacobi value-iteration sweep over a
 * state-major model: one plain loop over the arrays, the same
 * floating-point operations in the same order as the library's sweep
 * (row sum from 0.0 in stored order, times the discount, plus the reward;
 * the best action by strict improvement). Compiled by state_major.py with
 * -O2 -ffp-contract=off and loaded through ctypes. */
#include <float.h>
#include <stdint.h>

void fused_sweep(int64_t S, int A, const int64_t* off, const int32_t* cols,
                 const double* vals, const double* rew, double beta,
                 const double* in, double* out, int32_t* pol, int minimise) {
  int chosen = 0;
  for (int64_t s = 0; s < S; s++) {
    double best = minimise ? DBL_MAX : -DBL_MAX;
    for (int a = 0; a < A; a++) {
      const int64_t i = s * A + a;
      double sum = 0.0;
      for (int64_t k = off[i]; k < off[i + 1]; k++) sum += in[cols[k]] * vals[k];
      const double q = sum * beta + rew[i];
      const int better = minimise ? q < best : q > best;
      best = better ? q : best;
      chosen = better ? a : chosen;
    }
    out[s] = best;
    pol[s] = chosen;
  }
}
