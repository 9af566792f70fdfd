#ifndef ZELVANE_UTIL_WORKERPOOL_H
#define ZELVANE_UTIL_WORKERPOOL_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane {

// A small pool of worker threads that lives for one solve. run() hands the
// tasks 0 .. tasks-1 out in fixed contiguous blocks, one block per thread
// (the calling thread takes the first), and returns when all are done. The
// block of a task depends only on the task count and the thread count, and
// each task is given the same work whichever thread runs it, so a caller
// whose tasks are independent gets the same results with any number of
// threads. Nothing is allocated per run().
class workerPool {
 public:
  // threads <= 0 means one per core; 1 runs everything on the caller.
  explicit workerPool(int threads);
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  int size() const { return nThreads; }

  // Calls body(ctx, task) for every task in [0, tasks).
  void run(int tasks, void (*body)(void* ctx, int task), void* ctx);

  // Convenience over run() for a callable f(int task), kept by reference.
  template <class F>
  void forEach(int tasks, F& f) {
    run(tasks, [](void* c, int t) { (*static_cast<F*>(c))(t); }, &f);
  }

  // The number of cores, at least 1.
  static int cores();

 private:
  void work(int id);
  void block(int id, int& lo, int& hi) const;

  int nThreads;
  std::vector<std::thread> workers;
  // A run is published by bumping `generation` (under the lock, so that a
  // sleeping worker cannot miss it) after the job fields are written; a
  // worker reports by decrementing `pending`. Both sides spin a little
  // before they sleep: runs of a solve come back to back, often within
  // microseconds, and waking a sleeping thread costs more than that.
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable finished;
  std::atomic<long long> generation{0};
  std::atomic<int> pending{0};
  std::atomic<bool> stopping{false};
  int nTasks = 0;
  void (*job)(void*, int) = nullptr;
  void* jobCtx = nullptr;
};

}  // namespace zelvane

#endif
