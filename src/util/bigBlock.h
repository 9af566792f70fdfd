#ifndef ZELVANE_UTIL_BIGBLOCK_H
#define ZELVANE_UTIL_BIGBLOCK_H

// Blocks for arrays that grow by doubling and can get large (the entry
// arenas of the matrices).
//
// A large block is mapped from the system on its own, whatever the
// allocator did before: growing it moves its pages instead of copying
// them, pages not yet written cost nothing, and freeing it hands its pages
// back at once. malloc would map such blocks too, but glibc raises its
// threshold for that each time a large block is freed, after which a
// growing block of a later matrix lives in the heap and is copied at every
// doubling. Small blocks come from malloc. A block starts with a header
// saying which kind it is, so blocks of bigAlloc and bigRealloc are
// released with bigFree or bigRecycle, never with free().

#include <cstddef>
#include <cstdint>

namespace zelvane {

// A block of at least `bytes` bytes, 16-byte aligned, or null when memory
// is exhausted.
void* bigAlloc(size_t bytes);

// realloc's contract: the block p (null for a new one) resized to `bytes`,
// its first bytes kept; null when memory is exhausted, p being untouched
// then. Shrinking never fails. With `useKept` false, pages kept by
// bigRecycle do not back the grown part: for a caller that backs it
// itself a stretch at a time (backWithKept), as the pages come free.
void* bigRealloc(void* p, size_t bytes, bool useKept = true);

// Releases a block of bigAlloc or bigRealloc (null is ignored).
void bigFree(void* p);

// Like bigFree, except that while a keepPages object lives (on any thread)
// the pages of a mapped block are kept to back the next blocks mapped or
// grown by bigAlloc or bigRealloc, instead of going back to the system:
// reusing them spares the system clearing fresh ones, which costs more
// than anything else in building a large matrix. The kept pages are
// released when the last keepPages object ends, so that nothing is held
// beyond what was in use while they lived.
//
// `written` (when less than the block's size) says that no byte past the
// first `written` was ever written: the pages past them are released at
// once rather than kept, since they were never made resident and would
// cost a block they backed the same faults as fresh ones.
void bigRecycle(void* p, size_t written = SIZE_MAX);
// Backs the whole pages of bytes [from, to) of the block p (from bigAlloc
// or bigRealloc), whose contents there are not needed, with pages kept by
// bigRecycle, as far as there are: they read as garbage but are resident
// already. The rest of the range stays as it was. Nothing for a block
// from malloc.
void backWithKept(void* p, size_t from, size_t to);
class keepPages {
 public:
  keepPages();
  ~keepPages();
  keepPages(const keepPages&) = delete;
  keepPages& operator=(const keepPages&) = delete;
};

// Asks the system for the pages of [p, p + bytes) now, in one call, rather
// than one fault at a time on first write: about half the cost per page on
// the machines measured. Contents are kept. Advice only (a system without
// it does nothing); for memory about to be written, since every page it
// covers becomes resident.
void prepareForWriting(void* p, size_t bytes);

// The same for memory to be written a little later: a thread of the
// library asks for the pages while the caller goes on, so that a second
// core takes the system's share of the work. Contents are kept. The thread
// starts on first use and ends after two seconds without requests (or at
// exit); a request it cannot take at once is dropped. Returns whether the
// request was taken: the caller need not ask for those pages itself then
// (any the thread has not reached yet when they are written fault in as
// usual).
bool prepareAhead(void* p, size_t bytes);

}  // namespace zelvane

#endif
