#include "sets/zelvaneInterval.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

zelvaneInterval::zelvaneInterval(int lo, int hi) : lowerBound(lo), upperBound(hi) {
  type = SIMPLE;
  dimCount = 1;
  storedCardinal = lo <= hi ? static_cast<long long>(hi) - lo + 1 : 0;
  stateBuffer = static_cast<int*>(calloc(1, sizeof(int)));
  if (stateBuffer == nullptr) throw std::bad_alloc();
}

zelvaneInterval::~zelvaneInterval() {}

bool zelvaneInterval::isFinite() { return true; }

void zelvaneInterval::enumerate() {
  for (long long v = lowerBound; v <= upperBound; v++) printf(" %4d", static_cast<int>(v));
}

void zelvaneInterval::firstState(int* s) { s[0] = lowerBound; }

void zelvaneInterval::nextState(int* s) {
  if (s[0] >= upperBound)
    s[0] = lowerBound;
  else
    s[0] = s[0] + 1;
}

// Both are computed in 64 bits: a k whose value k + lowerBound is no int
// throws std::out_of_range (the buffer is left alone), and a value whose
// offset from lowerBound is no int answers -1, instead of wrapping.
void zelvaneInterval::decodeState(int k, int* s) {
  const long long v = static_cast<long long>(k) + lowerBound;
  if (v < INT_MIN || v > INT_MAX) throw std::out_of_range("zelvaneInterval: index out of range");
  s[0] = static_cast<int>(v);
}

int zelvaneInterval::index(int* s) {
  const long long k = static_cast<long long>(s[0]) - lowerBound;
  return k < INT_MIN || k > INT_MAX ? -1 : static_cast<int>(k);
}

bool zelvaneInterval::isZero(int* s) { return s[0] == lowerBound; }

void zelvaneInterval::printState(FILE* f, int* s) {
  if (f == nullptr) return;  // a null stream receives nothing
  fprintf(f, " %4d", s[0]);
}
