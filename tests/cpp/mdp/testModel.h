#ifndef ZELVANE_TESTS_MDP_TESTMODEL_H
#define ZELVANE_TESTS_MDP_TESTMODEL_H

#include "mdp/genericMDP.h"

// The model base with every solver left out: enough to exercise what the
// base itself, and what is built on it, does.
class testModel : public genericMDP {
 public:
  using genericMDP::genericMDP;
  solutionMDP* valueIteration(double, int) override { return nullptr; }
  solutionMDP* valueIterationGS(double, int) override { return nullptr; }
  solutionMDP* policyIterationModified(double, int, double, int) override { return nullptr; }
  solutionMDP* policyIteration(int) override { return nullptr; }
  double* policyCost(solutionMDP*, double, int) override { return nullptr; }
  sparseMatrix* getChain(solutionMDP*) override { return nullptr; }
};

#endif
