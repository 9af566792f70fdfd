#ifndef ZELVANE_SETS_ZELVANESET_H
#define ZELVANE_SETS_ZELVANESET_H

#include <cstdio>

#include "util/useCount.h"

// A finite set of integer vectors walked in one fixed order. Elementary sets
// (intervals, boxes) derive from this class; unions and products are objects
// of this class itself, selected by `type`.
//
// A state is held in a caller-owned buffer of totNbDims() ints. The linear
// index of a state is its position in the walking order.
class zelvaneSet {
 public:
  enum opType { UNION = 0, PRODUCT = 1, SIMPLE = 2 };

  // The empty elementary set: cardinal 0, no dimensions.
  zelvaneSet();
  // Union or product of sets[0..n-1] (not owned, must outlive this set).
  // A SIMPLE kind prints an error on stderr and yields an empty set.
  zelvaneSet(zelvaneSet** sets, int n, opType kind);
  virtual ~zelvaneSet();
  // A set owns its scratch buffer and lists; copies would free them twice.
  zelvaneSet(const zelvaneSet&) = delete;
  zelvaneSet& operator=(const zelvaneSet&) = delete;
  // Solves and exports reading the set (util/useCount.h): its deletion
  // through the binding waits for them to end.
  zelvane::useCount inUse;

  // Number of states; -2 means infinite.
  virtual long cardinal();
  // Whether the set is finite; the base prints an error and says true.
  virtual bool isFinite();
  // Prints every state on stdout, in walking order.
  virtual void enumerate();
  // Sets s to the first state.
  virtual void firstState(int* s);
  // Moves s to the next state; after the last one, back to the first.
  virtual void nextState(int* s);
  // Writes the state of linear index k into s.
  virtual void decodeState(int k, int* s);
  // Linear index of s; -1 when a searching index does not find it.
  virtual int index(int* s);
  // True when s is the first state.
  virtual bool isZero(int* s);
  // Prints s on f, without newline.
  virtual void printState(FILE* f, int* s);
  // Prints the state of linear index k on f.
  virtual void printState(FILE* f, int k);
  // Walks along dimension d only; each returns index(s).
  virtual int nextStatebyDim(int* s, int d);
  virtual int firstStatebyDim(int* s, int d);
  virtual int cardinalbyDim(int d);
  // Walks every dimension but d; each returns index(s).
  virtual int nextStateOutDim(int* s, int d);
  virtual int firstStateOutDim(int* s, int d);
  virtual int cardinalOutDim(int d);

  // Prints "Idx i <state> -> index" for every linear index i.
  void test_index_decode();

  // The sets a union or a product is made of (none for an elementary set).
  int partCount() const { return type == PRODUCT ? nbFactors : type == UNION ? nbMembers : 0; }
  zelvaneSet* part(int k) const { return type == PRODUCT ? factors[k] : members[k]; }

  bool isSimple() { return type == SIMPLE; }
  bool isUnion() { return type == UNION; }
  bool isProduct() { return type == PRODUCT; }
  int totNbDims() { return dimCount; }

 protected:
  friend bool walksInIndexOrder(zelvaneSet* set);
  // Base-class index: walks the set until it meets s.
  int searchIndex(int* s);

  opType type;
  int nbFactors;
  int nbMembers;
  long long storedCardinal;
  zelvaneSet** members;
  zelvaneSet** factors;
  int* stateBuffer;
  int* factorOffsets;
  int dimCount;
};

// True when walking `set` from firstState with nextState visits the linear
// indices 0, 1, ..., cardinal()-1 in that order (intervals, boxes and
// products of such). Solvers use it to address states by a plain counter;
// for any other set they keep the literal walk.
bool walksInIndexOrder(zelvaneSet* set);

#endif
