#ifndef ZELVANE_MDP_ENGINE_SOLVECONTEXT_H
#define ZELVANE_MDP_ENGINE_SOLVECONTEXT_H

// One solve's running state, made from its options (solveOptions.h) where
// the solve starts and handed down to its loops and sweeps:
//  - the pool of worker threads (options.threads != 1), which lives as long
//    as the solve; the whole Jacobi sweeps run over fixed blocks of states
//    on it, the results bit for bit those of one thread;
//  - the observer, told (iteration, distance) by the loops;
//  - the interrupt check with its own rate limit (a solve's polls are not
//    rate-limited by what ran on its thread before).

#include <chrono>
#include <memory>

#include "mdp/engine/solveOptions.h"
#include "util/interrupt.h"

namespace zelvane {

class workerPool;

namespace engine {

class solveContext {
 public:
  explicit solveContext(const solveOptions& options);
  ~solveContext();
  solveContext(const solveContext&) = delete;
  solveContext& operator=(const solveContext&) = delete;

  const solveOptions& options() const { return opts; }

  // Throws `interrupted` when the options' check (or, without one, the
  // process-wide check) says to stop.
  void poll() {
    if (opts.interrupt) {
      if (opts.interrupt()) throw interrupted();
    } else {
      poller.poll();
    }
  }

  // The observer's answer; true (go on) without one.
  bool observe(int iteration, double distance) const {
    return !opts.observer || opts.observer(iteration, distance);
  }

  // The pool for a sweep over n states, or null when the sweep should run
  // on the calling thread (one thread, or too few states to share).
  workerPool* sweepPool(int n) const;

  // The solve's pool, null when it runs on the calling thread alone.
  workerPool* threads() const { return pool.get(); }

 private:
  const solveOptions& opts;
  std::unique_ptr<workerPool> pool;
  interruptPoller poller;
};

// Wall time since it was made, for the reports.
class stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

// States per block of a threaded sweep: fixed, so that each block's work
// does not depend on the number of threads.
constexpr int kSweepBlock = 2048;

}  // namespace engine
}  // namespace zelvane

#endif
