/*
 * Composes integer-vector state sets into products and unions and walks, indexes and prints their
 * states. A product lays its factors' coordinates side by side in one int buffer, each factor
 * writing its own slice from its offset, and steps like an odometer with the last factor fastest.
 * A union only tracks its members and their largest coordinate count, and finds indices by
 * walking. Elementary kinds override the walking methods; the versions here only report on stderr
 * when called for them.
 */
#include "sets/zelvaneSet.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "util/cArray.h"

namespace {

// Zeroed so that a fresh buffer holds defined coordinates; a set without coordinates gets no
// buffer at all.
int* newStateBuffer(int dims) {
  if (dims <= 0) return nullptr;
  int* buffer = static_cast<int*>(calloc(static_cast<size_t>(dims), sizeof(int)));
  if (buffer == nullptr) throw std::bad_alloc();
  return buffer;
}

}  // namespace

zelvaneSet::zelvaneSet()
    : type(SIMPLE),
      nbFactors(0),
      nbMembers(0),
      storedCardinal(0),
      members(nullptr),
      factors(nullptr),
      stateBuffer(nullptr),
      factorOffsets(nullptr),
      dimCount(0) {}

// A composite of zero sets is allowed: the empty union (cardinal 0) and the
// empty product (cardinal 1, no coordinates). A negative count counts as
// zero. After the SIMPLE-kind error, or with a kind outside the three, the
// object stays the empty elementary set of the default constructor.
zelvaneSet::zelvaneSet(zelvaneSet** sets, int n, opType kind) : zelvaneSet() {
  if (n < 0 || sets == nullptr) n = 0;
  if (kind == PRODUCT) {
    type = PRODUCT;
    nbFactors = n;
    factors = new zelvaneSet*[n > 0 ? n : 1];
    factorOffsets = new int[n > 0 ? n : 1];
    for (int i = 0; i < n; i++) {
      factors[i] = sets[i];
      // Offsets are running sums of the factors' coordinate counts: factors of 2 and 1 coordinates
      // get offsets 0 and 2, and dimCount ends at 3.
      factorOffsets[i] = dimCount;
      // Only the pointers are kept, so the factor sets must outlive this product; the destructor
      // frees the pointer arrays, never the sets.
      dimCount += sets[i]->totNbDims();
    }
  } else if (kind == UNION) {
    type = UNION;
    nbMembers = n;
    members = new zelvaneSet*[n > 0 ? n : 1];
    for (int i = 0; i < n; i++) {
      members[i] = sets[i];
      // The largest member's coordinate count, so that a state of any member fits in one buffer.
      if (sets[i]->totNbDims() > dimCount) dimCount = sets[i]->totNbDims();
    }
  } else if (kind == SIMPLE) {
    fprintf(stderr, "Error: improper use of zelvaneSet constructor with SIMPLE type.\n");
  }
  stateBuffer = newStateBuffer(dimCount);
  // Cached for the index search and the self-test, which read storedCardinal rather than calling
  // cardinal() again.
  storedCardinal = cardinal();
}

zelvaneSet::~zelvaneSet() {
  delete[] members;
  delete[] factors;
  delete[] factorOffsets;
  free(stateBuffer);
}

long zelvaneSet::cardinal() {
  // Recomputed from the parts on every call, so a change in a part's cardinal shows here but not
  // in the cached storedCardinal.
  if (type == PRODUCT) {
    long c = 1;
    for (int i = 0; i < nbFactors; i++) c *= factors[i]->cardinal();
    return c;
  }
  if (type == UNION) {
    long c = 0;
    for (int i = 0; i < nbMembers; i++) c += members[i]->cardinal();
    return c;
  }
  return static_cast<long>(storedCardinal);
}

bool zelvaneSet::isFinite() {
  if (type == PRODUCT) {
    for (int i = 0; i < nbFactors; i++)
      if (!factors[i]->isFinite()) return false;
    return true;
  }
  if (type == UNION) {
    for (int i = 0; i < nbMembers; i++)
      if (!members[i]->isFinite()) return false;
    return true;
  }
  fprintf(stderr, "Error: in zelvaneSet::isFinite(): elementary sets must have their own method. True assumed.\n");
  return true;
}

void zelvaneSet::enumerate() {
  if (type == UNION) {
    for (int i = 0; i < nbMembers; i++) members[i]->enumerate();
    return;
  }
  if (type != PRODUCT && type != SIMPLE) return;
  firstState(stateBuffer);
  // A do-while: the first state is printed before the test, and the walk stops when nextState has
  // wrapped back to the first state.
  do {
    printState(stdout, stateBuffer);
    nextState(stateBuffer);
  } while (!isZero(stateBuffer));
}

// Unions define no step, decoding, printing or first-state test of their
// own: those leave the buffer unchanged, print nothing and answer true, so
// that the searching index finds only the first state (index 0).
void zelvaneSet::firstState(int* s) {
  if (type == PRODUCT) {
    for (int i = 0; i < nbFactors; i++) factors[i]->firstState(s + factorOffsets[i]);
  } else if (type == UNION) {
    if (nbMembers > 0) members[0]->firstState(s);
  } else {
    fprintf(stderr, "Error: in zelvaneSet::firstState(): elementary sets must have their own method. Ignored.\n");
  }
}

void zelvaneSet::nextState(int* s) {
  if (type == PRODUCT) {
    // Steps the last factor; only when it wraps to its first state is the carry passed to the
    // factor before it, and a wrap of factor 0 ends the walk back at the very first state.
    for (int i = nbFactors - 1; i >= 0; i--) {
      factors[i]->nextState(s + factorOffsets[i]);
      if (i == 0 || !factors[i]->isZero(s + factorOffsets[i])) return;
    }
  } else if (type == SIMPLE) {
    fprintf(stderr, "Error: in zelvaneSet::nextState(): elementary sets must have their own method. Ignored.\n");
  }
}

void zelvaneSet::decodeState(int k, int* s) {
  if (type == PRODUCT) {
    // Reads k as a mixed-radix number, last factor least significant: with cardinals 2 and 3 and k
    // = 4, the last factor gets 4 % 3 = 1, then k = 1 and the first factor gets 1 % 2 = 1.
    for (int i = nbFactors - 1; i >= 0; i--) {
      long c = factors[i]->cardinal();
      if (c <= 0) return;  // an empty or infinite factor has no digits
      factors[i]->decodeState(static_cast<int>(k % c), s + factorOffsets[i]);
      k = static_cast<int>(k / c);
    }
  } else if (type == SIMPLE) {
    fprintf(stderr, "Error: in zelvaneSet::decodeState(): elementary sets must have their own method. Ignored.\n");
  }
}

int zelvaneSet::index(int* s) {
  if (type == PRODUCT) {
    if (nbFactors == 0) return 0;
    int idx = factors[0]->index(s);
    for (int i = 1; i < nbFactors; i++)
      idx = idx * static_cast<int>(factors[i]->cardinal()) +
            factors[i]->index(s + factorOffsets[i]);
    return idx;
  }
  // Any kind but a product is looked up by walking its states.
  return searchIndex(s);
}

// Walks a buffer of its own, not the set's: solves on several threads may
// look up indices of one set at the same time.
int zelvaneSet::searchIndex(int* s) {
  zelvane::cArray<int> walk = zelvane::zeroedState(dimCount);
  int* state = walk.get();
  firstState(state);
  for (long long k = 0; k < storedCardinal; k++) {
    // The state is compared before it is advanced, so k is the index of the compared state; after
    // storedCardinal steps without a match the answer is -1.
    bool equal = dimCount == 0 ||
                 memcmp(state, s, sizeof(int) * static_cast<size_t>(dimCount)) == 0;
    nextState(state);
    if (equal) return static_cast<int>(k);
  }
  return -1;
}

bool zelvaneSet::isZero(int* s) {
  if (type == PRODUCT) {
    for (int i = 0; i < nbFactors; i++)
      if (!factors[i]->isZero(s + factorOffsets[i])) return false;
    return true;
  }
  if (type == SIMPLE)
    fprintf(stderr, "Error: in zelvaneSet::isZero(): elementary sets must have their own method. Ignored.\n");
  return true;
}

void zelvaneSet::printState(FILE* f, int* s) {
  if (f == nullptr) return;  // a null stream receives nothing
  if (type == PRODUCT) {
    fprintf(f, "(");
    for (int i = 0; i < nbFactors; i++) {
      if (i > 0) fprintf(f, ";");
      factors[i]->printState(f, s + factorOffsets[i]);
    }
    fprintf(f, ")");
  } else if (type == SIMPLE) {
    fprintf(stderr, "Error: in zelvaneSet::printState(): elementary sets must have their own method. Ignored.\n");
  }
}

void zelvaneSet::printState(FILE* f, int k) {
  if (f == nullptr) return;  // a null stream receives nothing
  // Decodes into the set's own stateBuffer, overwriting whatever the buffer held.
  decodeState(k, stateBuffer);
  printState(f, stateBuffer);
}

int zelvaneSet::nextStatebyDim(int* s, int) {
  printf("Warning: Not implemented let the state unchanged and return the index");
  return index(s);
}

int zelvaneSet::firstStatebyDim(int* s, int) {
  printf("Warning: Not implemented remain in the same state");
  return index(s);
}

int zelvaneSet::cardinalbyDim(int) {
  printf("Warning: Not implemented return the cardinal of the set");
  return static_cast<int>(storedCardinal);
}

int zelvaneSet::nextStateOutDim(int* s, int) {
  printf("Warning: Not implemented remain in the same state");
  return index(s);
}

int zelvaneSet::firstStateOutDim(int* s, int) {
  printf("Warning: Not implemented remain in the same state");
  return index(s);
}

int zelvaneSet::cardinalOutDim(int) {
  printf("Warning: Not implemented remain in the same state");
  return static_cast<int>(storedCardinal);
}

void zelvaneSet::test_index_decode() {
  zelvane::cArray<int> owned = zelvane::zeroedState(dimCount);
  int* buffer = owned.get();
  // A round trip for every index: a correct set prints the same number after the arrow as after
  // Idx.
  for (long long i = 0; i < storedCardinal; i++) {
    decodeState(static_cast<int>(i), buffer);
    printf("Idx %lld ", i);
    printState(stdout, buffer);
    printf(" -> %d\n", index(buffer));
    fflush(stdout);
  }
}

bool walksInIndexOrder(zelvaneSet* set) {
  if (set == nullptr) return false;
  // Exact dynamic types are compared, so a class derived from zelvaneInterval or zelvaneBox
  // answers false, as does any union.
  const std::type_info& t = typeid(*set);
  if (t == typeid(zelvaneInterval)) return true;
  if (t == typeid(zelvaneBox)) return set->isFinite();
  if (t == typeid(zelvaneSet) && set->type == zelvaneSet::PRODUCT) {
    for (int i = 0; i < set->nbFactors; i++)
      if (!walksInIndexOrder(set->factors[i])) return false;
    return true;
  }
  return false;
}
