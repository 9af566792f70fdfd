// Solutions and Q-value tables.
#ifndef ZELVANE_SWIG_SOLUTIONS_I
#define ZELVANE_SWIG_SOLUTIONS_I

%include "swig/common.i"

%include "swig/sets.i"

%{
#include "solutions/solutionMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"
#include "solutions/feedbackQValueMDP.h"
%}

class solutionMDP {
 public:
  solutionMDP();
  virtual ~solutionMDP();
  virtual void writeSolution();
  virtual void writeSolutionByDim(int dim, zelvaneSet* set);
  void setSize(int n);
};

class feedbackSolutionMDP : public solutionMDP {
 public:
  feedbackSolutionMDP();
  virtual ~feedbackSolutionMDP();
  void initVectors(int n);
  void resetValue();
  void setIndAvg(bool on);
  void setAction(int* actions);
  int* getAction();
  void setValue(double* values);
  double* getValue();
  void setActionIndex(int i, int a);
  int getActionIndex(int i);
  double getValueIndex(int i);
  void setAvgCost(double c);
  double getAvgCost();
  virtual void writeSolution();
  virtual void writeSolutionByDim(int dim, zelvaneSet* set);
};

class nonStationarySolutionMDP : public solutionMDP {
 public:
  nonStationarySolutionMDP(int horizon, int size);
  virtual ~nonStationarySolutionMDP();
  virtual void writeSolution();
  void setAction(int** actions);
  void setActionAtStep(int t, int* actions);
  void setActionAtStepIndex(int t, int s, int a);
  int** getAction();
  int* getActionAtStep(int t);
  int getActionAtStepIndex(int t, int s);
  void setValue(double** values);
  void setValueAtStep(int t, double* values);
  void setValueAtStepIndex(int t, int s, double v);
  double** getValue();
  double* getValueAtStep(int t);
  double getValueAtStepIndex(int t, int s);
  int getHorizon();
  virtual void writeSolutionByDim(int dim, zelvaneSet* set);
  void writeSolutionAtStep(int t);
  void writeSolutionAtStepByDim(int t, int dim, zelvaneSet* set);
};

class feedbackQValueMDP {
 public:
  feedbackQValueMDP(int states, int actions);
  ~feedbackQValueMDP();
  void setValueIndex(int s, int a, double q);
  double getValueIndex(int s, int a);
  void writeQValue();
  void reset();
  int epsilonGreedy(int s, double epsilon);
  int boltzmann(int s, double temperature);
};

#endif
