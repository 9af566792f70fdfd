#ifndef ZELVANE_MDP_ALGLIN_H
#define ZELVANE_MDP_ALGLIN_H

// Dense vectors (double*, n entries) and square matrices (double**, n row
// pointers of n doubles each): debugging printers, products, the vector
// distances used by the solvers, and two elimination routines for small
// dense systems.
//
// Arrays returned by these functions come from malloc/calloc and belong to
// the caller (a matrix: free each row, then the row array). Exhausted
// memory throws std::bad_alloc. Nothing here detects a singular matrix:
// a zero pivot gives infinite or NaN entries, silently.

// Prints "i  v[i]" (10 decimals) for each i in [0, n) on stdout.
void verifVd(double* v, int n);
// Prints "i  v[i]" for each i in [0, n) on stdout.
void verifVi(int* v, int n);
// Prints the n x n matrix on stdout, 5 decimals, an empty line after each row.
void verifMat(double** m, int n);
// Prints the rows x cols matrix on stdout, 5 decimals, one line per row.
void verifMat2D(double** m, int rows, int cols);
// As verifMat with 10 decimals.
void verifMatP(double** m, int n);

// Transposes the n x n matrix in place (nothing for n <= 1).
void Transpose(double** m, int n);
// New vector m x v (n entries; a non-null empty array when n <= 0).
double* produitMatVect(double** m, double* v, int n);
// New n x n matrix a x b; for n <= 0 an empty row array alone.
double** produitMatMat(double** a, double** b, int n);
// Sum of v[0..n-1] from 0.0 in increasing index; 0.0 when n <= 0.
double prodScalV(double* v, int n);

// Largest |a[i] - b[i]| over i in [0, n), from 0.0 (NaN never raises it).
double Norm(double* a, double* b, int n);
// max(a - b) - min(a - b) over i in [0, n); callers pass n >= 1.
double Span(double* a, double* b, int n);
// As Span, and stores the final max and min in *maxOut and *minOut.
double SpanRecup(double* a, double* b, int n, double* maxOut, double* minOut);

// New vector x with a x = b, by Gaussian elimination with partial pivoting
// in long double; a and b are not modified. For n <= 0 there is nothing to
// solve: a non-null array with no entries.
double* ResolutionSysLin(double** a, double* b, int n);
// Writes the inverse of the n x n matrix a into inv (caller-supplied, fully
// overwritten), by Gauss-Jordan elimination in long double; a is not
// modified. Writes nothing when n <= 0.
void Inversion(double** a, double** inv, int n);

#endif
