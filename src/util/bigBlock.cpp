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

// Just before every block's data: the bytes asked for, and whether the
// block has a mapping of its own (which then starts at the header).
struct header {
  size_t bytes;
  size_t mapped;
};
constexpr size_t kHeader = 16;  // keeps the data 16-byte aligned
static_assert(sizeof(header) == kHeader, "header size");

header* headerOf(void* p) { return reinterpret_cast<header*>(static_cast<char*>(p) - kHeader); }

// Larger sizes are refused (with the header, a size near SIZE_MAX would
// wrap around).
constexpr size_t kLargest = SIZE_MAX / 2;

// Blocks of this size and more get a mapping of their own; smaller ones
// are cheap to copy.
constexpr size_t kMapFrom = size_t(1) << 20;

void* finish(void* start, size_t bytes, size_t mapped) {
  *static_cast<header*>(start) = header{bytes, mapped};
  return static_cast<char*>(start) + kHeader;
}

void* newBlock(size_t bytes) {
#if ZELVANE_MAPPED_BLOCKS
  if (bytes >= kMapFrom) {
    void* m = mmap(nullptr, bytes + kHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : finish(m, bytes, 1);
  }
#endif
  void* h = malloc(bytes + kHeader);
  return h == nullptr ? nullptr : finish(h, bytes, 0);
}

}  // namespace

void* bigAlloc(size_t bytes) { return bytes > kLargest ? nullptr : newBlock(bytes); }

void bigFree(void* p) {
  if (p == nullptr) return;
  header* h = headerOf(p);
#if ZELVANE_MAPPED_BLOCKS
  if (h->mapped) {
    munmap(h, h->bytes + kHeader);
    return;
  }
#endif
  free(h);
}

void* bigRealloc(void* p, size_t bytes) {
  if (p == nullptr) return bigAlloc(bytes);
  if (bytes > kLargest) return nullptr;
  header* h = headerOf(p);
  const bool mapped = h->mapped != 0;
#if ZELVANE_MAPPED_BLOCKS
  // A mapping stays one while it is large; the pages past a shrunk one go
  // back to the system.
  if (mapped && bytes >= kMapFrom) {
    void* m = mremap(h, h->bytes + kHeader, bytes + kHeader, MREMAP_MAYMOVE);
    return m == MAP_FAILED ? nullptr : finish(m, bytes, 1);
  }
#endif
  if (!mapped && bytes < kMapFrom) {
    void* m = realloc(h, bytes + kHeader);
    return m == nullptr ? nullptr : finish(m, bytes, 0);
  }
  // From one kind to the other: a copy.
  void* q = newBlock(bytes);
  if (q == nullptr) return nullptr;
  memcpy(q, p, h->bytes < bytes ? h->bytes : bytes);
  bigFree(p);
  return q;
}

}  // namespace zelvane
