#include "sets/zelvaneBox.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

void zelvaneBox::allocate(int dims) {
  nbDims = dims > 0 ? dims : 0;
  dimCount = nbDims;
  type = SIMPLE;
  const size_t n = nbDims > 0 ? static_cast<size_t>(nbDims) : 1;
  dimSizes = new int[n];
  lowerBounds = new int[n];
  upperBounds = new int[n];
  stateBuffer = static_cast<int*>(calloc(n, sizeof(int)));
  if (stateBuffer == nullptr) throw std::bad_alloc();
}

// Linear indices are ints: a box with more states than that still builds
// (its cardinal stays exact) but says clearly that its upper states cannot
// be addressed, instead of letting the indices wrap silently.
void zelvaneBox::finishConstruction() {
  if (storedCardinal > INT_MAX)
    fprintf(stderr, "Warning in zelvaneBox(): cardinal %lld exceeds the largest linear index (2147483647); states beyond it cannot be indexed.\n",
            storedCardinal);
}

namespace {

// Dimension sizes are ints and the cardinal a 64-bit count. A box whose
// sizes (hi - lo + 1) or cardinal do not fit is refused before anything is
// built (std::length_error), instead of wrapping into a wrong cardinal.
// size(i) gives the size of dimension i, or -2 for an unbounded one.
template <class Size>
void refuseOversized(int dims, Size size) {
  long long card = 1;
  for (int i = 0; i < dims; i++) {
    const long long n = size(i);
    if (n > INT_MAX) throw std::length_error("zelvaneBox: a dimension size exceeds the int range");
    if (n == -2 || card == -2) {
      card = -2;
      continue;
    }
    if (__builtin_mul_overflow(card, n, &card))
      throw std::length_error("zelvaneBox: the cardinal exceeds the 64-bit range");
  }
}

}  // namespace

zelvaneBox::zelvaneBox(int dims, int* sizes) {
  refuseOversized(dims, [sizes](int i) { return static_cast<long long>(sizes[i]); });
  allocate(dims);
  storedCardinal = 1;
  for (int i = 0; i < nbDims; i++) {
    dimSizes[i] = sizes[i];
    lowerBounds[i] = 0;
    if (sizes[i] == -2) {
      upperBounds[i] = -2;
      storedCardinal = -2;
    } else {
      upperBounds[i] = sizes[i] - 1;
      if (storedCardinal != -2) storedCardinal *= sizes[i];
    }
  }
  finishConstruction();
}

zelvaneBox::zelvaneBox(int dims, int* lo, int* hi) {
  refuseOversized(dims, [lo, hi](int i) -> long long {
    if (lo[i] != -2 && hi[i] < lo[i]) return 1;
    if (hi[i] == -2) return -2;
    return static_cast<long long>(hi[i]) - lo[i] + 1;
  });
  allocate(dims);
  storedCardinal = 1;
  for (int i = 0; i < nbDims; i++) {
    lowerBounds[i] = lo[i];
    upperBounds[i] = hi[i];
    if (lo[i] != -2 && hi[i] < lo[i]) {
      fprintf(stderr, "Warning in zelvaneBox(): lower value '%d' larger than upper value '%d' in dimension #%d. Interval [%d..%d] assumed.\n",
              lo[i], hi[i], i, lo[i], lo[i]);
      fflush(stderr);
      upperBounds[i] = lo[i];
      dimSizes[i] = 1;
    } else if (hi[i] == -2) {
      dimSizes[i] = -2;
      storedCardinal = -2;
    } else {
      dimSizes[i] = hi[i] - lo[i] + 1;
      if (storedCardinal != -2) storedCardinal *= dimSizes[i];
    }
  }
  finishConstruction();
}

zelvaneBox::~zelvaneBox() {
  delete[] dimSizes;
  delete[] lowerBounds;
  delete[] upperBounds;
}

bool zelvaneBox::isFinite() {
  for (int i = 0; i < nbDims; i++)
    if (dimSizes[i] == -2) return false;
  return true;
}

// No walking order exists along an unbounded dimension. Rather than walk
// into meaningless coordinates, the walking operations of such a box report
// it and leave the buffer alone; index() answers -1. firstState, isZero,
// cardinal and isFinite stay meaningful.
bool zelvaneBox::walkable() {
  if (isFinite()) return true;
  fprintf(stderr, "Error in zelvaneBox: walking a box with an unbounded dimension is not defined; state unchanged.\n");
  return false;
}

void zelvaneBox::firstState(int* s) {
  for (int i = 0; i < nbDims; i++) s[i] = lowerBounds[i];
}

void zelvaneBox::nextState(int* s) {
  if (nbDims == 0 || !walkable()) return;
  int i = nbDims - 1;
  s[i] = s[i] + 1;
  while (s[i] > upperBounds[i]) {
    s[i] = lowerBounds[i];
    if (i == 0) return;
    i--;
    s[i] = s[i] + 1;
  }
}

// A negative k is reduced modulo the cardinal like a k beyond it, so -1
// decodes as the last state. A box without states leaves s unchanged.
void zelvaneBox::decodeState(int k, int* s) {
  if (!walkable() || storedCardinal <= 0) return;
  if (k < 0) k = static_cast<int>(((k % storedCardinal) + storedCardinal) % storedCardinal);
  for (int i = nbDims - 1; i >= 0; i--) {
    s[i] = (k % dimSizes[i]) + lowerBounds[i];
    k = k / dimSizes[i];
  }
}

// Computed in 64 bits: a state whose index lies beyond the int range (in a
// box of more states than that, or a buffer outside the box) answers -1.
int zelvaneBox::index(int* s) {
  if (nbDims == 0) return 0;
  if (!walkable()) return -1;
  long long idx = static_cast<long long>(s[0]) - lowerBounds[0];
  for (int i = 1; i < nbDims; i++) {
    if (__builtin_mul_overflow(idx, static_cast<long long>(dimSizes[i]), &idx)) return -1;
    idx += static_cast<long long>(s[i]) - lowerBounds[i];
  }
  if (idx < INT_MIN || idx > INT_MAX) return -1;
  return static_cast<int>(idx);
}

bool zelvaneBox::isZero(int* s) {
  for (int i = 0; i < nbDims; i++)
    if (s[i] != lowerBounds[i]) return false;
  return true;
}

// The walks along one coordinate read that coordinate's bounds: it must be
// one of the box's.
void zelvaneBox::checkDim(int d) const {
  if (d < 0 || d >= nbDims) throw std::out_of_range("zelvaneBox: dimension out of range");
}

void zelvaneBox::printState(FILE* f, int* s) {
  if (f == nullptr) return;  // a null stream receives nothing
  fprintf(f, "( ");
  for (int i = 0; i + 1 < nbDims; i++) fprintf(f, "%3d, ", s[i]);
  if (nbDims > 0) fprintf(f, "%3d", s[nbDims - 1]);
  fprintf(f, ")");
}

int zelvaneBox::firstStatebyDim(int* s, int d) {
  checkDim(d);
  s[d] = lowerBounds[d];
  return index(s);
}

int zelvaneBox::nextStatebyDim(int* s, int d) {
  checkDim(d);
  if (s[d] == upperBounds[d])
    s[d] = lowerBounds[d];
  else
    s[d] = s[d] + 1;
  return index(s);
}

int zelvaneBox::cardinalbyDim(int d) {
  checkDim(d);
  return dimSizes[d];
}

int zelvaneBox::firstStateOutDim(int* s, int d) {
  checkDim(d);
  for (int i = 0; i < nbDims; i++)
    if (i != d) s[i] = lowerBounds[i];
  return index(s);
}

int zelvaneBox::nextStateOutDim(int* s, int d) {
  checkDim(d);
  if (nbDims < 2 || !walkable()) return index(s);
  int i = nbDims - 1;
  if (i == d) i--;
  s[i] = s[i] + 1;
  while (s[i] > upperBounds[i]) {
    int lower = i - 1;
    if (lower == d) lower--;
    s[i] = lowerBounds[i];
    if (lower < 0) break;
    s[lower] = s[lower] + 1;
    i = lower;
  }
  return index(s);
}

// A dimension without values leaves no combinations of the others.
int zelvaneBox::cardinalOutDim(int d) {
  checkDim(d);
  if (dimSizes[d] == 0) return 0;
  return static_cast<int>(storedCardinal / dimSizes[d]);
}
