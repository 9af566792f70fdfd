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

// In front of every block: the bytes asked for, and the length of its own
// mapping (0 for a block from malloc). 64 bytes keep the data as aligned
// as a cache line is in a mapping.
struct header {
  size_t bytes;
  size_t mapped;
};
constexpr size_t kHeader = 64;
static_assert(sizeof(header) <= kHeader, "header fits");

header* headerOf(void* p) { return reinterpret_cast<header*>(static_cast<char*>(p) - kHeader); }
void* dataOf(void* h) { return static_cast<char*>(h) + kHeader; }

#if ZELVANE_MAPPED_BLOCKS
// Blocks of this size and more get a mapping of their own.
constexpr size_t kMapFrom = size_t(1) << 20;
constexpr size_t kPage = 4096;
constexpr size_t kHuge = size_t(1) << 21;

size_t mappingFor(size_t bytes) { return (bytes + kHeader + kPage - 1) & ~(kPage - 1); }

void adviseHuge(void* start, size_t length) {
#if defined(MADV_HUGEPAGE)
  if (length >= kHuge) madvise(start, length, MADV_HUGEPAGE);
#else
  (void)start;
  (void)length;
#endif
}

void* mapBlock(size_t bytes) {
  const size_t length = mappingFor(bytes);
  void* h = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (h == MAP_FAILED) return nullptr;
  adviseHuge(h, length);
  *static_cast<header*>(h) = header{bytes, length};
  return dataOf(h);
}
#endif

void* mallocBlock(size_t bytes) {
  void* h = malloc(bytes + kHeader);
  if (h == nullptr) return nullptr;
  *static_cast<header*>(h) = header{bytes, 0};
  return dataOf(h);
}

}  // namespace

void* bigAlloc(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHeader - (size_t(1) << 21)) return nullptr;
#if ZELVANE_MAPPED_BLOCKS
  if (bytes >= kMapFrom) return mapBlock(bytes);
#endif
  return mallocBlock(bytes);
}

void* bigRealloc(void* p, size_t bytes) {
  if (p == nullptr) return bigAlloc(bytes);
  if (bytes > SIZE_MAX - 2 * kHeader - (size_t(1) << 21)) return nullptr;
  header* h = headerOf(p);
#if ZELVANE_MAPPED_BLOCKS
  if (h->mapped != 0) {
    // A mapped block stays mapped, shrunk in place or grown by moving its
    // pages.
    const size_t length = mappingFor(bytes);
    if (length != h->mapped) {
      void* moved = mremap(h, h->mapped, length, length < h->mapped ? 0 : MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) {
        if (length > h->mapped) return nullptr;
      } else {
        h = static_cast<header*>(moved);
        h->mapped = length;
        adviseHuge(h, length);
      }
    }
    h->bytes = bytes;
    return dataOf(h);
  }
  if (bytes >= kMapFrom) {
    void* q = mapBlock(bytes);
    if (q == nullptr) return nullptr;
    memcpy(q, p, h->bytes < bytes ? h->bytes : bytes);
    free(h);
    return q;
  }
#endif
  void* moved = realloc(h, bytes + kHeader);
  if (moved == nullptr) return nullptr;
  h = static_cast<header*>(moved);
  h->bytes = bytes;
  return dataOf(h);
}

void bigFree(void* p) {
  if (p == nullptr) return;
  header* h = headerOf(p);
#if ZELVANE_MAPPED_BLOCKS
  if (h->mapped != 0) {
    munmap(h, h->mapped);
    return;
  }
#endif
  free(h);
}

}  // namespace zelvane
