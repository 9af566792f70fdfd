#include "util/workerPool.h"

#include <chrono>
#include <system_error>

namespace zelvane {

int workerPool::cores() {
  const unsigned c = std::thread::hardware_concurrency();
  return c == 0 ? 1 : static_cast<int>(c);
}

// A thread the system refuses (no memory left for its stack, too many
// threads) leaves the pool with those it has: every run splits the same
// tasks, so the results do not change, and a thrown constructor would leave
// the started threads unjoined.
workerPool::workerPool(int threads) : nThreads(threads <= 0 ? cores() : threads) {
  workers.reserve(static_cast<size_t>(nThreads - 1));
  for (int id = 1; id < nThreads; id++) {
    try {
      workers.emplace_back(&workerPool::work, this, id);
    } catch (const std::system_error&) {
      break;
    }
  }
  nThreads = static_cast<int>(workers.size()) + 1;
}

workerPool::~workerPool() {
  {
    std::lock_guard<std::mutex> g(lock);
    stopping.store(true, std::memory_order_release);
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
}

void workerPool::block(int id, int& lo, int& hi) const {
  lo = static_cast<int>(static_cast<long long>(nTasks) * id / nThreads);
  hi = static_cast<int>(static_cast<long long>(nTasks) * (id + 1) / nThreads);
}

namespace {

// How long a thread polls before it sleeps.
constexpr std::chrono::microseconds kSpin{50};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls done() for up to kSpin; whether it became true.
template <class F>
bool spinUntil(F done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int k = 0; k < 64; k++) {
      if (done()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

void workerPool::run(int tasks, void (*body)(void*, int), void* ctx) {
  if (nThreads == 1 || tasks <= 1) {
    for (int t = 0; t < tasks; t++) body(ctx, t);
    return;
  }
  // Every worker finished the previous run before it returned, so none
  // reads these fields now.
  nTasks = tasks;
  job = body;
  jobCtx = ctx;
  pending.store(nThreads - 1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> g(lock);
    generation.fetch_add(1, std::memory_order_release);
  }
  wake.notify_all();
  int lo, hi;
  block(0, lo, hi);
  for (int t = lo; t < hi; t++) body(ctx, t);
  auto done = [this] { return pending.load(std::memory_order_acquire) == 0; };
  if (spinUntil(done)) return;
  std::unique_lock<std::mutex> g(lock);
  finished.wait(g, done);
}

void workerPool::work(int id) {
  long long seen = 0;
  auto published = [&] {
    return stopping.load(std::memory_order_acquire) ||
           generation.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spinUntil(published)) {
      std::unique_lock<std::mutex> g(lock);
      wake.wait(g, published);
    }
    if (stopping.load(std::memory_order_acquire)) return;
    seen = generation.load(std::memory_order_acquire);
    int lo, hi;
    block(id, lo, hi);
    for (int t = lo; t < hi; t++) job(jobCtx, t);
    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock: the caller either saw pending reach 0 or is
      // already waiting for this notification.
      std::lock_guard<std::mutex> g(lock);
      finished.notify_one();
    }
  }
}

}  // namespace zelvane
