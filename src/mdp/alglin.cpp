#include "mdp/alglin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "util/cArray.h"

namespace {

// Results cross to callers who release them with free; a zero-length
// request still gives a pointer they may free (zelvane::callocArray).
using zelvane::callocArray;

// Extended-precision working copy of a square matrix, one row per
// allocation, so that the caller's matrix is never touched.
typedef std::vector<std::vector<long double>> extendedMatrix;

extendedMatrix extendedCopy(double** a, int n) {
  extendedMatrix M(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) M[i].assign(a[i], a[i] + n);
  return M;
}

// Partial pivoting by row permutation for column j: the row (among
// perm[j..n-1]) whose entry in column j is strictly largest in absolute
// value, the first one met on ties, is swapped into position j of perm.
// Returns the pivot value.
long double choosePivot(const extendedMatrix& M, std::vector<int>& perm,
                        int j, int n) {
  int best = j;
  long double d = M[perm[j]][j];
  for (int k = j + 1; k < n; k++) {
    if (fabsl(M[perm[k]][j]) > fabsl(d)) {
      best = k;
      d = M[perm[k]][j];
    }
  }
  if (best != j) std::swap(perm[j], perm[best]);
  return d;
}

std::vector<int> identityPermutation(int n) {
  std::vector<int> perm(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) perm[i] = i;
  return perm;
}

void printSquare(double** m, int n, const char* format) {
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) printf(format, m[i][j]);
    puts("\n");  // the row's line break and an empty line
  }
}

}  // namespace

void verifVd(double* v, int n) {
  for (int i = 0; i < n; i++) printf("%d  %6.10f\n", i, v[i]);
}

void verifVi(int* v, int n) {
  for (int i = 0; i < n; i++) printf("%d  %d\n", i, v[i]);
}

void verifMat(double** m, int n) { printSquare(m, n, "%1.5f   "); }

void verifMatP(double** m, int n) { printSquare(m, n, "%1.10f   "); }

void verifMat2D(double** m, int rows, int cols) {
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < cols; j++) printf("%1.5f   ", m[i][j]);
    printf("\n");
  }
}

void Transpose(double** m, int n) {
  for (int i = 1; i < n; i++)
    for (int j = 0; j < i; j++) std::swap(m[i][j], m[j][i]);
}

double* produitMatVect(double** m, double* v, int n) {
  double* r = callocArray<double>(n);
  for (int i = 0; i < n; i++) {
    double sum = 0.0;
    for (int j = 0; j < n; j++) sum += m[i][j] * v[j];
    r[i] = sum;
  }
  return r;
}

double** produitMatMat(double** a, double** b, int n) {
  double** c = callocArray<double*>(n);
  try {
    for (int i = 0; i < n; i++)
      c[i] = callocArray<double>(n);
  } catch (const std::bad_alloc&) {
    for (int i = 0; i < n; i++) free(c[i]);  // the rest are still null
    free(c);
    throw;
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double sum = 0.0;
      for (int k = 0; k < n; k++) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
  return c;
}

double prodScalV(double* v, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += v[i];
  return sum;
}

double Norm(double* a, double* b, int n) {
  double res = 0.0;
  for (int i = 0; i < n; i++) {
    double d = std::fabs(a[i] - b[i]);
    if (d > res) res = d;
  }
  return res;
}

double SpanRecup(double* a, double* b, int n, double* maxOut, double* minOut) {
  double max = a[0] - b[0];
  double min = max;
  for (int i = 1; i < n; i++) {
    double d = a[i] - b[i];
    if (d > max)
      max = d;
    else if (d < min)
      min = d;
  }
  *maxOut = max;
  *minOut = min;
  return max - min;
}

double Span(double* a, double* b, int n) {
  double max;
  double min;
  return SpanRecup(a, b, n, &max, &min);
}

// Gaussian elimination on rows addressed through perm, in long double.
// The right-hand side is rounded to double before each update, as the
// routine has always done; results depend on it at the last bit, so it
// stays. With n <= 0 there is no unknown: the back substitution would
// start from perm[-1], so an empty result is returned instead.
double* ResolutionSysLin(double** a, double* b, int n) {
  double* result = callocArray<double>(n);
  if (n <= 0) return result;
  std::vector<int> perm = identityPermutation(n);
  extendedMatrix M = extendedCopy(a, n);
  std::vector<long double> c(b, b + n);

  for (int j = 0; j < n - 1; j++) {
    const long double d = choosePivot(M, perm, j, n);
    const int p = perm[j];
    for (int k = j + 1; k < n; k++) {
      const int r = perm[k];
      const long double g = M[r][j] / d;
      c[r] = static_cast<long double>(static_cast<double>(c[r])) - g * c[p];
      for (int m = j; m < n; m++) M[r][m] = M[r][m] - g * M[p][m];
    }
  }

  std::vector<long double> x(static_cast<size_t>(n));
  const int last = perm[n - 1];
  x[last] = c[last] / M[last][n - 1];
  for (int i = n - 2; i >= 0; i--) {
    const int p = perm[i];
    long double s = 0.0L;
    for (int k = n - 1; k > i; k--) s += x[perm[k]] * M[p][k];
    x[p] = (c[p] - s) / M[p][i];
  }
  for (int i = 0; i < n; i++) result[i] = static_cast<double>(x[perm[i]]);
  return result;
}

// Gauss-Jordan elimination: the forward phase makes the permuted system
// triangular while applying the same row operations to the identity N; the
// backward phase normalises each pivot row and clears its column above it.
// Row perm[i] of N then holds row i of the inverse.
void Inversion(double** a, double** inv, int n) {
  if (n <= 0) return;
  std::vector<int> perm = identityPermutation(n);
  extendedMatrix M = extendedCopy(a, n);
  extendedMatrix N(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    N[i].assign(static_cast<size_t>(n), 0.0L);
    N[i][i] = 1.0L;
  }

  for (int j = 0; j < n - 1; j++) {
    const long double d = choosePivot(M, perm, j, n);
    const int p = perm[j];
    for (int k = j + 1; k < n; k++) {
      const int r = perm[k];
      const long double f = M[r][j];
      for (int t = 0; t < n; t++) N[r][t] = N[r][t] - (N[p][t] * f) / d;
      for (int m = j; m < n; m++) M[r][m] = M[r][m] - (M[p][m] * f) / d;
    }
  }

  for (int i = n - 1; i >= 0; i--) {
    const int p = perm[i];
    const long double pivot = M[p][i];
    for (int t = 0; t < n; t++) N[p][t] = N[p][t] / pivot;
    M[p][i] = 1.0L;
    for (int q = 0; q < i; q++) {
      const int r = perm[q];
      const long double f = M[r][i];
      for (int t = 0; t < n; t++) N[r][t] = N[r][t] - f * N[p][t];
      M[r][i] = f - 1.0L * f;
    }
  }

  for (int i = 0; i < n; i++)
    for (int t = 0; t < n; t++) inv[i][t] = static_cast<double>(N[perm[i]][t]);
}
