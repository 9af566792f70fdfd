#include "util/bigBlock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#define ZELVANE_MAPPED_BLOCKS 1
#endif

namespace zelvane {

namespace {

// Just before every block's data: the bytes asked for, and the start and
// length of its own mapping (length 0 for a block from malloc, which
// starts at the header).
struct header {
  size_t bytes;
  size_t mapped;
  char* start;
};
constexpr size_t kHeader = 64;  // keeps a mapped block's data on a cache line
static_assert(sizeof(header) <= kHeader, "header fits");

header* headerOf(void* p) { return reinterpret_cast<header*>(static_cast<char*>(p) - kHeader); }

// Larger sizes are refused (with the header, a size near SIZE_MAX would
// wrap around).
constexpr size_t kLargest = SIZE_MAX / 2;

void* mallocBlock(size_t bytes) {
  char* h = static_cast<char*>(malloc(bytes + kHeader));
  if (h == nullptr) return nullptr;
  *reinterpret_cast<header*>(h) = header{bytes, 0, h};
  return h + kHeader;
}

#if ZELVANE_MAPPED_BLOCKS
// Blocks of this size and more get a mapping of their own.
constexpr size_t kMapFrom = size_t(1) << 17;
constexpr size_t kPage = 4096;
constexpr size_t kHuge = size_t(1) << 21;

// A mapped block's data starts one page into its mapping (the header sits
// at the end of that page) and, once the mapping spans a huge page, on a
// huge page boundary, so that the data can be backed by whole huge pages
// from its first byte.
size_t mappingFor(size_t bytes) { return (bytes + kPage + kPage - 1) & ~(kPage - 1); }

bool large(size_t length) { return length >= kHuge + kPage; }

void adviseHuge(char* start, size_t length) {
#if defined(MADV_HUGEPAGE)
  if (large(length)) madvise(start + kPage, length - kPage, MADV_HUGEPAGE);
#else
  (void)start;
  (void)length;
#endif
}

// A fresh mapping of `length` bytes laid out as above; null when memory is
// exhausted.
char* freshMapping(size_t length) {
  const int prot = PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (!large(length)) {
    void* p = mmap(nullptr, length, prot, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  // Map a huge page more than needed and give back what lies outside.
  const size_t span = length + kHuge;
  void* p = mmap(nullptr, span, prot, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* raw = static_cast<char*>(p);
  const uintptr_t data = (reinterpret_cast<uintptr_t>(raw) + kPage + kHuge - 1) & ~(kHuge - 1);
  char* start = reinterpret_cast<char*>(data - kPage);
  if (start > raw) munmap(raw, static_cast<size_t>(start - raw));
  char* end = start + length;
  if (end < raw + span) munmap(end, static_cast<size_t>(raw + span - end));
  adviseHuge(start, length);
  return start;
}

void* install(char* start, size_t length, size_t bytes) {
  char* data = start + kPage;
  *headerOf(data) = header{bytes, length, start};
  return data;
}

void* mapBlock(size_t bytes) {
  const size_t length = mappingFor(bytes);
  char* start = freshMapping(length);
  return start == nullptr ? nullptr : install(start, length, bytes);
}

// The mapped block h resized to `bytes`: shrunk in place, grown in place
// when the pages after it are free and it was laid out for huge pages
// already, else moved page by page (no copy) into a fresh mapping laid out
// as above. Null when memory is exhausted (h unchanged).
void* remapBlock(header* h, size_t bytes) {
  const size_t length = mappingFor(bytes);
  char* start = h->start;
  if (length < h->mapped) {
    if (mremap(start, h->mapped, length, 0) == MAP_FAILED) {
      h->bytes = bytes;  // keeps its larger mapping
      return start + kPage;
    }
  } else if (length > h->mapped) {
    if (!large(h->mapped) || mremap(start, h->mapped, length, 0) == MAP_FAILED) {
      char* moved = freshMapping(length);
      if (moved == nullptr) return nullptr;
      if (mremap(start, h->mapped, h->mapped, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
        munmap(moved, length);
        return nullptr;
      }
      start = moved;
    }
    adviseHuge(start, length);  // the pages moved in keep their old advice
  }
  return install(start, length, bytes);
}
#endif

}  // namespace

void* bigAlloc(size_t bytes) {
  if (bytes > kLargest) return nullptr;
#if ZELVANE_MAPPED_BLOCKS
  if (bytes >= kMapFrom) return mapBlock(bytes);
#endif
  return mallocBlock(bytes);
}

void* bigRealloc(void* p, size_t bytes) {
  if (p == nullptr) return bigAlloc(bytes);
  if (bytes > kLargest) return nullptr;
  header* h = headerOf(p);
#if ZELVANE_MAPPED_BLOCKS
  // A mapped block stays mapped.
  if (h->mapped != 0) return remapBlock(h, bytes);
  if (bytes >= kMapFrom) {
    void* q = mapBlock(bytes);
    if (q == nullptr) return nullptr;
    memcpy(q, p, h->bytes < bytes ? h->bytes : bytes);
    free(h->start);
    return q;
  }
#endif
  char* moved = static_cast<char*>(realloc(h->start, bytes + kHeader));
  if (moved == nullptr) return nullptr;
  *reinterpret_cast<header*>(moved) = header{bytes, 0, moved};
  return moved + kHeader;
}

void prepareForWriting(void* p, size_t bytes) {
#if ZELVANE_MAPPED_BLOCKS
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it
#endif
  if (p == nullptr || bytes == 0) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~uintptr_t(kPage - 1);
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

void bigFree(void* p) {
  if (p == nullptr) return;
  header* h = headerOf(p);
#if ZELVANE_MAPPED_BLOCKS
  if (h->mapped != 0) {
    munmap(h->start, h->mapped);
    return;
  }
#endif
  free(h->start);
}

}  // namespace zelvane
