#include "mdp/alglin.h"

#include <cmath>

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
