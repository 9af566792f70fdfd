#ifndef ZELVANE_STRUCTURE_ENGINE_LINEWALKS_H
#define ZELVANE_STRUCTURE_ENGINE_LINEWALKS_H

// The walk of a state space in lines parallel to one coordinate, and the
// pairs and triples of consecutive states along those lines that the
// checks along a coordinate compare.

#include "sets/zelvaneSet.h"

namespace zelvane {
namespace checks {

inline bool isStateIndex(int i, int n) { return i >= 0 && i < n; }

// Walks space in lines parallel to coordinate dim: firstStateOutDim on the
// buffer, then cardinalOutDim(dim) lines; each line starts with
// firstStatebyDim, then walkLine(cardinalbyDim(dim)) moves along it with
// nextStatebyDim, and nextStateOutDim goes to the next line.
template <class Line>
void forEachLineAlongDim(zelvaneSet* space, int dim, int* buffer,
                         Line walkLine) {
  space->firstStateOutDim(buffer, dim);
  const int lines = space->cardinalOutDim(dim);
  for (int line = 0; line < lines; line++) {
    space->firstStatebyDim(buffer, dim);
    walkLine(space->cardinalbyDim(dim));
    space->nextStateOutDim(buffer, dim);
  }
}

// Calls visit(a, b) for every pair of consecutive states along each line
// (a the index before nextStatebyDim, b the index after it).
//
// A set without walks by dimension (interval, union, product) stays on the
// buffer's state, whose index may then be negative or -1 (not found): pairs
// with an index outside [0, n) are not visited, so the caller never reads
// outside its arrays.
template <class Visit>
void forEachPairAlongDim(zelvaneSet* space, int dim, int* buffer, int n,
                         Visit visit) {
  forEachLineAlongDim(space, dim, buffer, [&](int length) {
    for (int j = 0; j + 1 < length; j++) {
      const int a = space->index(buffer);
      space->nextStatebyDim(buffer, dim);
      const int b = space->index(buffer);
      if (isStateIndex(a, n) && isStateIndex(b, n)) visit(a, b);
    }
  });
}

// Calls visit(a, b, c) for every triple of consecutive states along each
// line. Each line advances once before the triples, even a line of one
// state; triples with an index outside [0, n) are not visited.
template <class Visit>
void forEachTripleAlongDim(zelvaneSet* space, int dim, int* buffer, int n,
                           Visit visit) {
  forEachLineAlongDim(space, dim, buffer, [&](int length) {
    int a = space->index(buffer);
    space->nextStatebyDim(buffer, dim);
    int b = space->index(buffer);
    for (int j = 2; j < length; j++) {
      space->nextStatebyDim(buffer, dim);
      const int c = space->index(buffer);
      if (isStateIndex(a, n) && isStateIndex(b, n) && isStateIndex(c, n))
        visit(a, b, c);
      a = b;
      b = c;
    }
  });
}

}  // namespace checks
}  // namespace zelvane

#endif
