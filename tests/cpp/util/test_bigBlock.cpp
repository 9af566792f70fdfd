#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#if defined(__linux__)
namespace {

// Whether every page of [p, p + bytes) is resident.
bool resident(void* p, size_t bytes) {
  const uintptr_t page = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return false;
  for (unsigned char c : in)
    if ((c & 1) == 0) return false;
  return true;
}

bool becomesResident(void* p, size_t bytes) {
  for (int k = 0; k < 400; k++) {
    if (resident(p, bytes)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// Pages asked for in the background become resident without the caller
// waiting, and asking never changes what memory holds: not in pages being
// written meanwhile, not in blocks freed or resized before the request is
// served. The service outlives its thread's idle ends, and a child of
// fork() gets it too.
TEST(BigBlock, PagesAskedForAheadArriveAndKeepContents) {
  const size_t bytes = size_t(4) << 20;
  void* probe = zelvane::bigAlloc(bytes);
  ASSERT_NE(probe, nullptr);
  zelvane::prepareForWriting(probe, bytes);
  const bool supported = resident(probe, bytes);
  zelvane::bigFree(probe);
  if (!supported) GTEST_SKIP() << "the system does not provide pages on request";

  void* ahead = zelvane::bigAlloc(bytes);
  ASSERT_NE(ahead, nullptr);
  zelvane::prepareAhead(ahead, bytes);
  EXPECT_TRUE(becomesResident(ahead, bytes));

  // Requests for a block being written, one freed at once and one moved by
  // growing: contents stay, nothing faults.
  const size_t words = bytes / sizeof(uint32_t);
  void* written = zelvane::bigAlloc(bytes);
  void* dropped = zelvane::bigAlloc(bytes);
  ASSERT_TRUE(written != nullptr && dropped != nullptr);
  fill(ahead, 0, words);
  for (int round = 0; round < 8; round++) {
    zelvane::prepareAhead(written, bytes);
    zelvane::prepareAhead(dropped, bytes);
    zelvane::prepareAhead(ahead, bytes);
    fill(written, round * words / 8, (round + 1) * words / 8);
  }
  zelvane::bigFree(dropped);
  void* grown = zelvane::bigRealloc(ahead, 4 * bytes);
  ASSERT_NE(grown, nullptr);
  zelvane::prepareAhead(grown, 4 * bytes);
  EXPECT_TRUE(becomesResident(grown, 4 * bytes));
  EXPECT_TRUE(holds(written, words));
  EXPECT_TRUE(holds(grown, words));

  // The thread ends after two seconds without requests; the next request
  // starts another.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  void* later = zelvane::bigAlloc(bytes);
  ASSERT_NE(later, nullptr);
  zelvane::prepareAhead(later, bytes);
  EXPECT_TRUE(becomesResident(later, bytes));
  zelvane::bigFree(later);

  // The service was running when fork() was called: the child is served
  // too (a lock left held across fork() would hang it until the alarm).
  // The child ends through exit(), which stops its thread as a program
  // would (output flushed before, so that nothing is written twice).
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(20);
    void* p = zelvane::bigAlloc(bytes);
    if (p == nullptr) _exit(2);
    zelvane::prepareAhead(p, bytes);
    const bool served = becomesResident(p, bytes) && holds(written, words);
    zelvane::bigFree(p);
    exit(served ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  zelvane::bigFree(written);
  zelvane::bigFree(grown);
}

// A block given up with only its start written keeps only those pages:
// the next block is backed by written pages wherever kept ones were, not
// by the unwritten rest of a larger block given up last.
TEST(BigBlock, OnlyWrittenPagesAreKept) {
  zelvane::keepPages keep;
  const size_t mb = size_t(1) << 20;
  void* whole = zelvane::bigAlloc(mb);
  void* started = zelvane::bigAlloc(8 * mb);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(started, nullptr);
  fill(whole, 0, mb / sizeof(uint32_t));
  fill(started, 0, mb / sizeof(uint32_t));
  zelvane::bigRecycle(whole);
  zelvane::bigRecycle(started, mb);
  // Both written megabytes, less a page or two of headers.
  const size_t bytes = 2 * mb - 3 * 4096;
  void* next = zelvane::bigAlloc(bytes);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(resident(next, bytes));
  fill(next, 0, bytes / sizeof(uint32_t));
  EXPECT_TRUE(holds(next, bytes / sizeof(uint32_t)));
  zelvane::bigFree(next);
}

#endif
