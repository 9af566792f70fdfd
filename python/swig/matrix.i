// Sparse matrices (the abstract base is not exposed).
#ifndef ZELVANE_SWIG_MATRIX_I
#define ZELVANE_SWIG_MATRIX_I

%include "swig/common.i"

%{
#include "distributions/discreteDistribution.h"
#include "matrix/sparseMatrix.h"
%}

// Distributions cross the boundary only as opaque objects.
class discreteDistribution;

// The solvers' inner product reads row i unchecked (it is their hot loop);
// called from Python, the row is checked first, like the row accessors do.
%exception sparseMatrix::evaluateValueState {
  if (arg3 < 0 || arg3 >= arg1->origSize) SWIG_exception(SWIG_IndexError, "sparseMatrix: row index out of range");
  $action
}

%zelvane_deferred_delete(sparseMatrix)

class sparseMatrix {
 public:
  sparseMatrix(int n);
  sparseMatrix(int rows, int cols);
  virtual ~sparseMatrix();
  virtual bool setEntry(int i, int j, double x);
  virtual double getEntry(int i, int j);
  virtual int getNbElts(int i);
  virtual int getCol(int i, int k);
  virtual double getEntryByCol(int i, int k);
  virtual double rowSum(int i);
  virtual void evaluateValue(double* v, double* out);
  double evaluateValueState(double* v, int i);
  virtual void evaluateMeasure(double* m, double* out);
  discreteDistribution* evaluateMeasure(discreteDistribution* d);
  virtual sparseMatrix* copy();
  bool addToEntry(int i, int j, double x);
  virtual discreteDistribution* getTransDistrib(int i);
  virtual sparseMatrix* uniformize();
  virtual sparseMatrix* embed();
  void normalize();
  void diagnose(FILE* f);
  // Declared by value on purpose: the header takes const std::string&, but
  // the binding's argument errors name the type declared here ('std::string',
  // a TypeError for None), and the call binds the converted string to the
  // reference either way.
  void write(FILE* f, std::string format);
};

#endif
