#ifndef ZELVANE_SETS_ZELVANEINTERVAL_H
#define ZELVANE_SETS_ZELVANEINTERVAL_H

#include "sets/zelvaneSet.h"

// The integers lo..hi as one-dimensional states (empty when hi < lo).
class zelvaneInterval : public zelvaneSet {
 public:
  zelvaneInterval(int lo, int hi);
  ~zelvaneInterval() override;

  bool isFinite() override;
  void enumerate() override;
  void firstState(int* s) override;
  void nextState(int* s) override;
  // s[0] = k + lowerBound; throws std::out_of_range when that is no int.
  void decodeState(int k, int* s) override;
  // s[0] - lowerBound, or -1 when that is no int.
  int index(int* s) override;
  bool isZero(int* s) override;
  void printState(FILE* f, int* s) override;
  using zelvaneSet::printState;

  int lowerBound;
  int upperBound;
};

#endif
