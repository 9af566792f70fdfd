#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Pages given up while a keepPages object lives back the next blocks
// mapped or grown: a growing block keeps what it held, whoever's pages
// back its new part, and a block made of kept pages is fully writable.
TEST(BigBlock, KeptPagesBackLaterBlocksWithoutTouchingTheirContents) {
  zelvane::keepPages keep;
  std::vector<void*> given;
  for (size_t bytes : {size_t(3) << 20, size_t(1) << 20, size_t(5) << 19}) {
    void* p = zelvane::bigAlloc(bytes);
    ASSERT_NE(p, nullptr);
    fill(p, 0, bytes / sizeof(uint32_t));
    given.push_back(p);
  }
  size_t words = (1 << 18) / sizeof(uint32_t);
  void* growing = zelvane::bigAlloc(words * sizeof(uint32_t));
  ASSERT_NE(growing, nullptr);
  fill(growing, 0, words);
  for (void* p : given) zelvane::bigRecycle(p);
  for (size_t bytes : {size_t(1) << 20, size_t(6) << 20, size_t(20) << 20}) {
    void* q = zelvane::bigRealloc(growing, bytes);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(holds(q, words)) << bytes;
    fill(q, words, bytes / sizeof(uint32_t));
    growing = q;
    words = bytes / sizeof(uint32_t);
  }
  void* fresh = zelvane::bigAlloc(size_t(2) << 20);
  ASSERT_NE(fresh, nullptr);
  fill(fresh, 0, (size_t(2) << 20) / sizeof(uint32_t));
  EXPECT_TRUE(holds(fresh, (size_t(2) << 20) / sizeof(uint32_t)));
  EXPECT_TRUE(holds(growing, words));
  zelvane::bigFree(fresh);
  zelvane::bigFree(growing);
}
