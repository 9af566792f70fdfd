#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "resident.h"
#include "util/bigBlock.h"

namespace {

// Word k of a block holds k (as far as the block reaches).
void fill(void* p, size_t from, size_t to) {
  uint32_t* w = static_cast<uint32_t*>(p);
  for (size_t k = from; k < to; k++) w[k] = static_cast<uint32_t>(k);
}
bool holds(const void* p, size_t words) {
  const uint32_t* w = static_cast<const uint32_t*>(p);
  for (size_t k = 0; k < words; k++)
    if (w[k] != k) return false;
  return true;
}

}  // namespace

// One block resized through small and mapped sizes, up and down (crossing
// from the allocator's heap to a mapping, growing a mapping past the pages
// it had, shrinking it under the size at which blocks get mapped): what it
// held up to the smaller size is kept at every step.
TEST(BigBlock, ResizingKeepsContentsAcrossKinds) {
  const size_t steps[] = {16, 4096, 1 << 20, (1 << 20) + 4, 3 << 21, 40 << 20, 5 << 21, 64, 12 << 20, 8};
  void* p = nullptr;
  size_t words = 0;
  for (size_t bytes : steps) {
    void* q = zelvane::bigRealloc(p, bytes);
    ASSERT_NE(q, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    const size_t now = bytes / sizeof(uint32_t);
    ASSERT_TRUE(holds(q, words < now ? words : now)) << bytes;
    fill(q, 0, now);
    p = q;
    words = now;
  }
  zelvane::bigFree(p);
  zelvane::bigFree(nullptr);
  void* big = zelvane::bigAlloc(3 << 20);
  ASSERT_NE(big, nullptr);
  fill(big, 0, (3 << 20) / sizeof(uint32_t));
  zelvane::bigFree(big);
  EXPECT_EQ(zelvane::bigAlloc(SIZE_MAX), nullptr);
}

#if defined(__linux__)
// A large block costs only the pages written, gives the pages past a
// shrunk size back at once, and all of them when freed.
TEST(BigBlock, LargeBlocksHoldOnlyWhatTheyUse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory says nothing under a sanitizer";
#endif
  const size_t mb = size_t(1) << 20;
  const long long base = residentBytes();
  ASSERT_GT(base, 0);
  void* p = zelvane::bigAlloc(256 * mb);
  ASSERT_NE(p, nullptr);
  EXPECT_LT(residentBytes() - base, static_cast<long long>(8 * mb));
  fill(p, 0, 64 * mb / sizeof(uint32_t));
  const long long written = residentBytes() - base;
  EXPECT_GT(written, static_cast<long long>(60 * mb));
  EXPECT_LT(written, static_cast<long long>(72 * mb));
  p = zelvane::bigRealloc(p, 16 * mb);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(holds(p, 16 * mb / sizeof(uint32_t)));
  EXPECT_LT(residentBytes() - base, static_cast<long long>(24 * mb));
  zelvane::bigFree(p);
  EXPECT_LT(residentBytes() - base, static_cast<long long>(8 * mb));
}

#endif
