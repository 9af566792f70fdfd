#include "util/bigBlock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#define ZELVANE_MAPPED_BLOCKS 1
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it
#endif
#endif

namespace zelvane {

namespace {

// Just before every block's data: the bytes asked for, and the start and
// length of its own mapping (length 0 for a block from malloc); either
// starts at the header.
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
// Blocks of this size and more get a mapping of their own. Smaller ones
// are cheap to copy, and the allocator hands out memory it used lately,
// whose pages cost no fault and no clearing.
constexpr size_t kMapFrom = size_t(1) << 18;
constexpr size_t kPage = 4096;

// A mapped block's header sits at the start of its mapping, its data right
// after it. No huge pages: fresh ones cost several times more per byte to
// fault in than small ones where the memory was not in use lately (the
// usual case for a large model being built), and the sweeps, which read
// the blocks in order, run no faster on them.
size_t mappingFor(size_t bytes) { return (bytes + kHeader + kPage - 1) & ~(kPage - 1); }

// Pages given up by bigRecycle while a keepPages object lives: whole
// mappings, or what is left of them.
struct keptPages {
  std::mutex lock;
  int keepers = 0;
  std::vector<std::pair<char*, size_t>> mappings;
};
keptPages& kept() {
  static keptPages* k = new keptPages();  // never destroyed: usable until exit
  return *k;
}

// Backs [at, end) (page aligned, part of a mapping whose pages there were
// never written) with kept pages, as far as there are; the rest keeps the
// fresh ones.
void useKeptPages(char* at, char* end) {
  keptPages& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  while (at < end && !k.mappings.empty()) {
    std::pair<char*, size_t>& m = k.mappings.back();
    const size_t take = std::min(m.second, static_cast<size_t>(end - at));
    if (mremap(m.first, take, take, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
      // A piece that is several mappings itself (kept pages reused before)
      // moves only one mapping at a time: released instead.
      munmap(m.first, m.second);
      k.mappings.pop_back();
      continue;
    }
    at += take;
    m.first += take;
    m.second -= take;
    if (m.second == 0) k.mappings.pop_back();
  }
}

void* install(char* start, size_t length, size_t bytes) {
  char* data = start + kHeader;
  *headerOf(data) = header{bytes, length, start};
  return data;
}

void* mapBlock(size_t bytes) {
  const size_t length = mappingFor(bytes);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(p);
  useKeptPages(start, start + length);
  return install(start, length, bytes);
}

// The mapped block h resized to `bytes`: shrunk in place, grown in place
// when the pages after it are free, else moved page by page (no copy).
// Null when memory is exhausted (h unchanged).
void* remapBlock(header* h, size_t bytes, bool useKept) {
  const size_t length = mappingFor(bytes);
  const size_t was = h->mapped;
  char* start = h->start;
  if (length != was) {
    void* p = mremap(start, was, length, length < was ? 0 : MREMAP_MAYMOVE);
    if (p == MAP_FAILED && length > was) {
      // A block partly backed by kept pages is several mappings, which
      // the system moves only one at a time: copied into a fresh block.
      void* q = mapBlock(bytes);
      if (q == nullptr) return nullptr;
      memcpy(q, start + kHeader, h->bytes);
      munmap(start, was);
      return q;
    }
    if (p == MAP_FAILED) {
      h->bytes = bytes;  // keeps its larger mapping
      return start + kHeader;
    }
    // h may have moved with the pages.
    start = static_cast<char*>(p);
    if (length > was && useKept) useKeptPages(start + was, start + length);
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

void* bigRealloc(void* p, size_t bytes, bool useKept) {
  if (p == nullptr) return bigAlloc(bytes);
  if (bytes > kLargest) return nullptr;
  header* h = headerOf(p);
#if ZELVANE_MAPPED_BLOCKS
  // A mapped block stays mapped.
  if (h->mapped != 0) return remapBlock(h, bytes, useKept);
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
  if (p == nullptr || bytes == 0) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~uintptr_t(kPage - 1);
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

#if ZELVANE_MAPPED_BLOCKS
namespace {

// A thread of its own, started on first use, asks for the pages of the
// ranges handed to prepareAhead while the caller goes on writing: the
// system's work of providing fresh pages, the largest cost in building a
// large matrix, then runs on another core. Asking for pages never changes
// what memory holds, so a range that was freed, moved or reused before the
// thread got to it costs at most a refused request or a few pages made
// resident early.
class pageReadier {
 public:
  static pageReadier& get() {
    static pageReadier* r = new pageReadier();  // never destroyed: usable until exit
    return *r;
  }
  // Hands [from, to) (whole pages) to the thread. Nothing is waited for:
  // when the thread is behind or could not be started, the request is
  // dropped and the writes fault the pages in as usual.
  bool post(uintptr_t from, uintptr_t to) {
    if (unsupported_.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ && !start()) return false;
    if (tail_ - head_ == kRequests) return false;
    requests_[tail_++ % kRequests] = request{from, to};
    if (idle_) {
      // Woken once for requests posted together.
      idle_ = false;
      wake_.notify_one();
    }
    return true;
  }

 private:
  pageReadier() {
    // A child of fork() has none of its parent's threads: it starts its
    // own on first use, with the lock (held across fork) released and a
    // condition no thread of the parent waits on.
    pthread_atfork([] { get().lock_.lock(); }, [] { get().lock_.unlock(); },
                   [] {
                     pageReadier& r = get();
                     new (&r.wake_) std::condition_variable();
                     r.started_ = r.joinable_ = r.idle_ = false;
                     r.head_ = r.tail_ = 0;
                     r.lock_.unlock();
                   });
  }
  // With the lock held. The thread takes no signals: they stay with the
  // threads of the program (an interpreter's handlers among them). It ends
  // after a while without requests (kIdle), so that no thread stays behind
  // a program that has finished building, and it is joined at exit.
  bool start() {
    if (failed_ || stopping_) return false;
    if (joinable_) {
      pthread_join(thread_, nullptr);  // it has left run(), lock and all
      joinable_ = false;
    }
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    const int refused = pthread_create(&thread_, nullptr, &pageReadier::threadMain, this);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (refused != 0) {
      failed_ = true;  // no threads to be had: not tried again
      return false;
    }
    started_ = joinable_ = true;
    if (!stopsAtExit_) stopsAtExit_ = atexit([] { get().stop(); }) == 0;
    return true;
  }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      if (!joinable_) return;
      wake_.notify_one();
    }
    pthread_join(thread_, nullptr);
    started_ = joinable_ = false;
  }
  static void* threadMain(void* self) {
    static_cast<pageReadier*>(self)->run();
    return nullptr;
  }
  void run() {
    for (;;) {
      request r;
      {
        std::unique_lock<std::mutex> hold(lock_);
        while (head_ == tail_ && !stopping_) {
          idle_ = true;
          const bool woken = wake_.wait_for(hold, kIdle) == std::cv_status::no_timeout;
          idle_ = false;
          if (!woken && head_ == tail_) {
            started_ = false;
            return;
          }
        }
        if (stopping_) return;
        r = requests_[head_++ % kRequests];
      }
      // A system without the advice refuses it at once: nothing more is
      // posted then. (A range unmapped meanwhile is refused otherwise.)
      if (madvise(reinterpret_cast<void*>(r.from), r.to - r.from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        unsupported_.store(true, std::memory_order_relaxed);
    }
  }

  struct request {
    uintptr_t from, to;
  };
  static constexpr unsigned kRequests = 64;
  static constexpr std::chrono::seconds kIdle{2};
  std::mutex lock_;
  std::condition_variable wake_;
  request requests_[kRequests];
  unsigned head_ = 0;  // requests taken, ever (wraps around with tail_)
  unsigned tail_ = 0;  // requests posted, ever
  pthread_t thread_{};
  bool started_ = false;   // a thread serves the requests
  bool joinable_ = false;  // a thread was started and not joined (it may have ended)
  bool failed_ = false;
  bool stopping_ = false;     // exit has begun
  bool stopsAtExit_ = false;  // stop() is registered with atexit
  bool idle_ = false;         // the thread waits for a request
  std::atomic<bool> unsupported_{false};
};

}  // namespace
#endif

bool prepareAhead(void* p, size_t bytes) {
#if ZELVANE_MAPPED_BLOCKS
  // The whole pages inside the range only: the caller may be writing the
  // page it starts in.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~uintptr_t(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(kPage - 1);
  if (p == nullptr || to <= from) return false;
  return pageReadier::get().post(from, to);
#else
  (void)p;
  (void)bytes;
  return false;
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

void bigRecycle(void* p, size_t written) {
#if ZELVANE_MAPPED_BLOCKS
  if (p != nullptr && headerOf(p)->mapped != 0) {
    header* h = headerOf(p);
    keptPages& k = kept();
    std::lock_guard<std::mutex> hold(k.lock);
    if (k.keepers > 0) {
      try {
        const size_t mapped = h->mapped;
        char* start = h->start;
        const size_t keep = written < h->bytes ? mappingFor(written) : mapped;
        k.mappings.emplace_back(start, keep);
        if (keep < mapped) munmap(start + keep, mapped - keep);
        return;
      } catch (const std::bad_alloc&) {
        // Not kept: released below.
      }
    }
  }
#endif
  bigFree(p);
}

void backWithKept(void* p, size_t from, size_t to) {
#if ZELVANE_MAPPED_BLOCKS
  if (p == nullptr || headerOf(p)->mapped == 0) return;
  to = std::min(to, headerOf(p)->bytes);
  if (from >= to) return;
  // Whole pages only: the caller may be using the pages the range starts
  // and ends in.
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (at + from + kPage - 1) & ~uintptr_t(kPage - 1);
  const uintptr_t last = (at + to) & ~uintptr_t(kPage - 1);
  if (last > first) useKeptPages(reinterpret_cast<char*>(first), reinterpret_cast<char*>(last));
#else
  (void)p;
  (void)from;
  (void)to;
#endif
}

keepPages::keepPages() {
#if ZELVANE_MAPPED_BLOCKS
  keptPages& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  k.keepers++;
#endif
}

keepPages::~keepPages() {
#if ZELVANE_MAPPED_BLOCKS
  keptPages& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  if (--k.keepers > 0) return;
  for (const std::pair<char*, size_t>& m : k.mappings) munmap(m.first, m.second);
  k.mappings.clear();
  k.mappings.shrink_to_fit();
#endif
}

}  // namespace zelvane
