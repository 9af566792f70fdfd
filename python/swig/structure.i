// Structural checks of solutions.
#ifndef ZELVANE_SWIG_STRUCTURE_I
#define ZELVANE_SWIG_STRUCTURE_I

%include "swig/common.i"
%include "swig/sets.i"
%include "swig/solutions.i"

%{
#include "structure/structuralPropertiesPol.h"
#include "structure/structuralPropertiesVF.h"
%}

// The checks keep their state space alive (see _keep_alive).
%pythonappend structuralPropertiesPol::structuralPropertiesPol "_keep_alive(self, states)"
%pythonappend structuralPropertiesVF::structuralPropertiesVF "_keep_alive(self, states)"

class structuralPropertiesPol {
 public:
  structuralPropertiesPol(zelvaneSet* states);
  ~structuralPropertiesPol();
  void getDetail();
  void avoidDetail();
  int monotonicityPol(feedbackSolutionMDP* sol);
  int monotonicityPol(nonStationarySolutionMDP* sol);
  int monotonicityPolByDim(feedbackSolutionMDP* sol, int dim);
  int monotonicityPolByDim(nonStationarySolutionMDP* sol, int dim);
  bool sSPol(feedbackSolutionMDP* sol);
  bool sSPol(nonStationarySolutionMDP* sol);
  bool sSPolByDim(feedbackSolutionMDP* sol, int dim);
  bool sSPolByDim(nonStationarySolutionMDP* sol, int dim);
  int thresholdPol(feedbackSolutionMDP* sol);
  int thresholdPol(nonStationarySolutionMDP* sol);
};

class structuralPropertiesVF {
 public:
  structuralPropertiesVF(zelvaneSet* states);
  ~structuralPropertiesVF();
  void getDetail();
  void avoidDetail();
  int monotonicityVF(feedbackSolutionMDP* sol);
  int monotonicityVF(nonStationarySolutionMDP* sol);
  int monotonicityVFByDim(feedbackSolutionMDP* sol, int dim);
  int monotonicityVFByDim(nonStationarySolutionMDP* sol, int dim);
  int monotonicityCX(feedbackSolutionMDP* sol);
  int monotonicityCX(nonStationarySolutionMDP* sol);
  int monotonicityCXByDim(feedbackSolutionMDP* sol, int dim);
  int monotonicityCXByDim(nonStationarySolutionMDP* sol, int dim);
};

#endif
