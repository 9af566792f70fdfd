// State and action spaces.
#ifndef ZELVANE_SWIG_SETS_I
#define ZELVANE_SWIG_SETS_I

%include "swig/common.i"

%{
#include "sets/zelvaneSet.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneBox.h"
%}

// A composite set keeps the array of its members (and so the members)
// alive (see _keep_alive).
%pythonappend zelvaneSet::zelvaneSet "_keep_alive(self, *args)"

%zelvane_deferred_delete(zelvaneSet)
%zelvane_deferred_delete(zelvaneInterval)
%zelvane_deferred_delete(zelvaneBox)

class zelvaneSet {
 public:
  enum opType { UNION = 0, PRODUCT = 1, SIMPLE = 2 };
  zelvaneSet();
  zelvaneSet(zelvaneSet** sets, int n, opType kind);
  virtual ~zelvaneSet();
  virtual long cardinal();
  virtual bool isFinite();
  bool isSimple();
  bool isUnion();
  bool isProduct();
  int totNbDims();
  virtual void enumerate();
  void test_index_decode();
  virtual void firstState(int* s);
  virtual void nextState(int* s);
  virtual void decodeState(int k, int* s);
  virtual int index(int* s);
  virtual bool isZero(int* s);
  virtual void printState(FILE* f, int* s);
  virtual void printState(FILE* f, int k);
  virtual int nextStatebyDim(int* s, int d);
  virtual int firstStatebyDim(int* s, int d);
  virtual int cardinalbyDim(int d);
  virtual int nextStateOutDim(int* s, int d);
  virtual int firstStateOutDim(int* s, int d);
  virtual int cardinalOutDim(int d);
};

class zelvaneInterval : public zelvaneSet {
 public:
  zelvaneInterval(int lo, int hi);
  virtual ~zelvaneInterval();
  virtual bool isFinite();
  virtual bool isZero(int* s);
  virtual void firstState(int* s);
  virtual void nextState(int* s);
  virtual void decodeState(int k, int* s);
  virtual int index(int* s);
  virtual void printState(FILE* f, int* s);
};

class zelvaneBox : public zelvaneSet {
 public:
  zelvaneBox(int dims, int* sizes);
  zelvaneBox(int dims, int* lo, int* hi);
  virtual ~zelvaneBox();
  virtual bool isFinite();
  virtual bool isZero(int* s);
  virtual void firstState(int* s);
  virtual void nextState(int* s);
  virtual void decodeState(int k, int* s);
  virtual int index(int* s);
  virtual void printState(FILE* f, int* s);
  virtual int nextStatebyDim(int* s, int d);
  virtual int firstStatebyDim(int* s, int d);
  virtual int cardinalbyDim(int d);
  virtual int nextStateOutDim(int* s, int d);
  virtual int firstStateOutDim(int* s, int d);
  virtual int cardinalOutDim(int d);
};

#endif
