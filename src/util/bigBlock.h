#ifndef ZELVANE_UTIL_BIGBLOCK_H
#define ZELVANE_UTIL_BIGBLOCK_H

// Blocks for arrays that grow and can get large (the entries and row
// tables of the matrices).
//
// A large block is mapped from the system on its own: growing it moves its
// pages instead of copying them, pages not yet written cost nothing, and
// shrinking or freeing it hands its pages back at once. malloc maps large
// blocks too, but glibc raises its threshold for that each time one is
// freed, after which a growing block lives in the heap, is copied at every
// doubling and, once freed, stays resident. Small blocks come from malloc.
// A block starts with a header saying which kind it is, so blocks of
// bigAlloc and bigRealloc are released with bigFree, never with free().

#include <cstddef>

namespace zelvane {

// A block of at least `bytes` bytes, 16-byte aligned, or null when memory
// is exhausted.
void* bigAlloc(size_t bytes);

// realloc's contract: the block p (null for a new one) resized to `bytes`,
// its first bytes kept; null when memory is exhausted, p being untouched
// then.
void* bigRealloc(void* p, size_t bytes);

// Releases a block of bigAlloc or bigRealloc (null is ignored).
void bigFree(void* p);

}  // namespace zelvane

#endif
