#ifndef ZELVANE_MDP_ALGLIN_H
#define ZELVANE_MDP_ALGLIN_H

// Dense vector distances used by the solvers.

// Largest |a[i] - b[i]| over i in [0, n), from 0.0 (NaN never raises it).
double Norm(double* a, double* b, int n);
// max(a - b) - min(a - b) over i in [0, n); callers pass n >= 1.
double Span(double* a, double* b, int n);
// As Span, and stores the final max and min in *maxOut and *minOut.
double SpanRecup(double* a, double* b, int n, double* maxOut, double* minOut);

#endif
