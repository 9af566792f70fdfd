#include "util/workerPool.h"

namespace zelvane {

int workerPool::cores() {
  const unsigned c = std::thread::hardware_concurrency();
  return c == 0 ? 1 : static_cast<int>(c);
}

workerPool::workerPool(int threads) : nThreads(threads <= 0 ? cores() : threads) {
  workers.reserve(static_cast<size_t>(nThreads - 1));
  for (int id = 1; id < nThreads; id++) workers.emplace_back(&workerPool::work, this, id);
}

workerPool::~workerPool() {
  {
    std::lock_guard<std::mutex> g(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
}

void workerPool::block(int id, int& lo, int& hi) const {
  lo = static_cast<int>(static_cast<long long>(nTasks) * id / nThreads);
  hi = static_cast<int>(static_cast<long long>(nTasks) * (id + 1) / nThreads);
}

void workerPool::run(int tasks, void (*body)(void*, int), void* ctx) {
  if (nThreads == 1 || tasks <= 1) {
    for (int t = 0; t < tasks; t++) body(ctx, t);
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock);
    nTasks = tasks;
    job = body;
    jobCtx = ctx;
    pending = nThreads - 1;
    generation++;
  }
  wake.notify_all();
  int lo, hi;
  block(0, lo, hi);
  for (int t = lo; t < hi; t++) body(ctx, t);
  std::unique_lock<std::mutex> g(lock);
  finished.wait(g, [this] { return pending == 0; });
}

void workerPool::work(int id) {
  long long seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> g(lock);
    wake.wait(g, [&] { return stopping || generation != seen; });
    if (stopping) return;
    seen = generation;
    int lo, hi;
    block(id, lo, hi);
    void (*body)(void*, int) = job;
    void* ctx = jobCtx;
    g.unlock();
    for (int t = lo; t < hi; t++) body(ctx, t);
    g.lock();
    if (--pending == 0) finished.notify_one();
  }
}

}  // namespace zelvane
