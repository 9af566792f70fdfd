// MDP models and their solvers.
#ifndef ZELVANE_SWIG_MDP_I
#define ZELVANE_SWIG_MDP_I

%include "swig/common.i"

%include "std_string.i"
%include "swig/sets.i"
%include "swig/matrix.i"
%include "swig/solutions.i"
%include "swig/containers.i"

%{
#include "mdp/genericMDP.h"
#include "mdp/totalRewardMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/averageMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
%}

// Models keep their sets and matrices alive (see _keep_alive).
%pythonappend totalRewardMDP::totalRewardMDP "_keep_alive(self, *args)"
%pythonappend discountedMDP::discountedMDP "_keep_alive(self, *args)"
%pythonappend averageMDP::averageMDP "_keep_alive(self, *args)"
%pythonappend finiteHorizonMDP::finiteHorizonMDP "_keep_alive(self, *args)"
%pythonappend finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP "_keep_alive(self, *args)"
%pythonappend genericMDP::addMatrix "_keep_alive(self, m)"

%zelvane_deferred_delete(genericMDP)
%zelvane_deferred_delete(totalRewardMDP)
%zelvane_deferred_delete(discountedMDP)
%zelvane_deferred_delete(averageMDP)
%zelvane_deferred_delete(finiteHorizonMDP)
%zelvane_deferred_delete(finiteHorizonDiscountedMDP)

class genericMDP {
 public:
  virtual void writeMDP();
  virtual ~genericMDP();
  virtual solutionMDP* valueIteration(double epsilon, int maxIter) = 0;
  virtual solutionMDP* valueIterationGS(double epsilon, int maxIter) = 0;
  virtual solutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter) = 0;
  virtual solutionMDP* policyIteration(int maxIter) = 0;
  virtual double* policyCost(solutionMDP* policy, double epsilon, int maxIter) = 0;
  virtual sparseMatrix* getChain(solutionMDP* policy) = 0;
  sparseMatrix* cost_perStage(std::vector<sparseMatrix*> rewards);
  void clearRew();
  void addMatrix(int a, sparseMatrix* m);
  void deleMatrix(int a);
};

class totalRewardMDP : public genericMDP {
 public:
  totalRewardMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, sparseMatrix* reward);
  totalRewardMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards);
  totalRewardMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, sparseMatrix* reward);
  virtual ~totalRewardMDP();
  virtual void writeMDP();
  virtual feedbackSolutionMDP* valueIteration(double epsilon, int maxIter);
  virtual feedbackSolutionMDP* valueIterationGS(double epsilon, int maxIter);
  virtual feedbackSolutionMDP* policyIteration(int maxIter);
  virtual feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter);
  virtual double* policyCost(solutionMDP* policy, double epsilon, int maxIter);
  virtual sparseMatrix* getChain(solutionMDP* policy);
};

class discountedMDP : public genericMDP {
 public:
  discountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, sparseMatrix* reward, double beta);
  discountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards, double beta);
  discountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, sparseMatrix* reward, double beta);
  virtual ~discountedMDP();
  virtual void writeMDP();
  virtual feedbackSolutionMDP* valueIteration(double epsilon, int maxIter);
  feedbackSolutionMDP* valueIteration(double epsilon, int maxIter, solutionMDP* start);
  virtual feedbackSolutionMDP* valueIterationGS(double epsilon, int maxIter);
  virtual feedbackSolutionMDP* policyIteration(int maxIter);
  virtual feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter);
  feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter, solutionMDP* start);
  feedbackSolutionMDP* policyIterationModifiedGS(double epsilon, int maxIter, double delta, int maxInIter);
  virtual double* policyCost(solutionMDP* policy, double epsilon, int maxIter);
  double* policyCostbyIndex(solutionMDP* policy, double epsilon, int maxIter);
  feedbackQValueMDP* Qfunction(solutionMDP* policy);
  virtual sparseMatrix* getChain(solutionMDP* policy);
};

class averageMDP : public genericMDP {
 public:
  averageMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, sparseMatrix* reward);
  averageMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards);
  averageMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, sparseMatrix* reward);
  virtual ~averageMDP();
  virtual void writeMDP();
  void changeIndex(int index);
  virtual feedbackSolutionMDP* valueIteration(double epsilon, int maxIter);
  feedbackSolutionMDP* relativeValueIteration(double epsilon, int maxIter);
  virtual feedbackSolutionMDP* policyIteration(int maxIter);
  virtual feedbackSolutionMDP* valueIterationGS(double epsilon, int maxIter);
  virtual double* policyCost(solutionMDP* policy, double epsilon, int maxIter);
  virtual feedbackSolutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter);
  feedbackSolutionMDP* policyIterationModifiedAA(double epsilon, int maxIter, double delta, int maxInIter);
  virtual sparseMatrix* getChain(solutionMDP* policy);
};

class finiteHorizonMDP : public genericMDP {
 public:
  finiteHorizonMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, sparseMatrix* reward, int horizon);
  finiteHorizonMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards, int horizon);
  virtual ~finiteHorizonMDP();
  virtual void writeMDP();
  virtual nonStationarySolutionMDP* valueIteration(double epsilon, int maxIter);
  nonStationarySolutionMDP* valueIteration();
  virtual nonStationarySolutionMDP* valueIterationGS(double epsilon, int maxIter);
  virtual nonStationarySolutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter);
  virtual nonStationarySolutionMDP* policyIteration(int maxIter);
  virtual double* policyCost(solutionMDP* policy, double epsilon, int maxIter);
  virtual sparseMatrix* getChain(solutionMDP* policy);
};

class finiteHorizonDiscountedMDP : public genericMDP {
 public:
  finiteHorizonDiscountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, sparseMatrix* reward, int horizon, double beta);
  finiteHorizonDiscountedMDP(std::string rule, zelvaneSet* states, zelvaneSet* actions, std::vector<sparseMatrix*> trans, std::vector<sparseMatrix*> rewards, int horizon, double beta);
  virtual ~finiteHorizonDiscountedMDP();
  virtual void writeMDP();
  virtual nonStationarySolutionMDP* valueIteration(double epsilon, int maxIter);
  nonStationarySolutionMDP* valueIteration();
  virtual nonStationarySolutionMDP* valueIterationGS(double epsilon, int maxIter);
  virtual nonStationarySolutionMDP* policyIterationModified(double epsilon, int maxIter, double delta, int maxInIter);
  virtual nonStationarySolutionMDP* policyIteration(int maxIter);
  virtual double* policyCost(solutionMDP* policy, double epsilon, int maxIter);
  virtual sparseMatrix* getChain(solutionMDP* policy);
};

#endif
