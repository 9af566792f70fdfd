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
#include "mdp/discountedMDP.h"
%}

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

#endif
