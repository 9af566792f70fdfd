#include "sets/zelvaneInterval.h"

#include <cstdlib>
#include <new>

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

void zelvaneInterval::decodeState(int k, int* s) { s[0] = k + lowerBound; }

int zelvaneInterval::index(int* s) { return s[0] - lowerBound; }

bool zelvaneInterval::isZero(int* s) { return s[0] == lowerBound; }

void zelvaneInterval::printState(FILE* f, int* s) {
  if (f == nullptr) return;  // a null stream receives nothing
  fprintf(f, " %4d", s[0]);
}
