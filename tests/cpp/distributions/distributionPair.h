#ifndef ZELVANE_TESTS_DISTRIBUTIONS_DISTRIBUTIONPAIR_H
#define ZELVANE_TESTS_DISTRIBUTIONS_DISTRIBUTIONPAIR_H

#include "distributions/discreteDistribution.h"

// Two discrete distributions at L1 distance 0.5: a = (0: 1/2, 1: 1/2) and
// b = (0: 1/2, 1: 1/4, 2: 1/4).
struct distributionPair {
  double v2[2] = {0, 1};
  double p2[2] = {0.5, 0.5};
  double v3[3] = {0, 1, 2};
  double p3[3] = {0.5, 0.25, 0.25};
  discreteDistribution a{2, v2, p2};
  discreteDistribution b{3, v3, p3};
};

#endif
