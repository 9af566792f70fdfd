#ifndef ZELVANE_SETS_ZELVANEBOX_H
#define ZELVANE_SETS_ZELVANEBOX_H

#include "sets/zelvaneSet.h"

// A multi-dimensional box of integer vectors, walked lexicographically with
// the last dimension fastest. A size or upper bound of -2 marks an unbounded
// dimension (cardinal -2). A box whose dimension sizes do not fit an int, or
// whose cardinal does not fit 64 bits, is refused (std::length_error).
class zelvaneBox : public zelvaneSet {
 public:
  // Dimension i takes the values 0..sizes[i]-1.
  zelvaneBox(int dims, int* sizes);
  // Dimension i takes the values lo[i]..hi[i]; inverted bounds print a
  // warning on stderr and keep the single value lo[i].
  zelvaneBox(int dims, int* lo, int* hi);
  ~zelvaneBox() override;

  bool isFinite() override;
  void firstState(int* s) override;
  void nextState(int* s) override;
  void decodeState(int k, int* s) override;
  // Linear index of s, or -1 when it lies beyond the int range.
  int index(int* s) override;
  bool isZero(int* s) override;
  // Prints nothing to a null stream.
  void printState(FILE* f, int* s) override;
  using zelvaneSet::printState;
  // The walks along (or outside) one coordinate: a d that is not one of the
  // box's dimensions throws std::out_of_range.
  int nextStatebyDim(int* s, int d) override;
  int firstStatebyDim(int* s, int d) override;
  int cardinalbyDim(int d) override;
  int nextStateOutDim(int* s, int d) override;
  int firstStateOutDim(int* s, int d) override;
  int cardinalOutDim(int d) override;

 protected:
  int nbDims;
  int* dimSizes;
  int* lowerBounds;
  int* upperBounds;

 private:
  // Throws std::out_of_range unless d is one of the box's dimensions.
  void checkDim(int d) const;
  void allocate(int dims);
  void finishConstruction();
  // Walking is undefined on an unbounded dimension: reports and says false.
  bool walkable();
};

#endif
