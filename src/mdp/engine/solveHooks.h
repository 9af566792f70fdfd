#ifndef ZELVANE_MDP_ENGINE_SOLVEHOOKS_H
#define ZELVANE_MDP_ENGINE_SOLVEHOOKS_H

// What a caller may attach to the solver calls it makes on its thread,
// without changing their signatures (the Python package does, around the
// model's own solver operations):
//  - a thread count: the engine's whole Jacobi sweeps (greedy and policy
//    sweeps that read one array and write another) then run over fixed
//    blocks of states on a pool of that many threads, the results bit for
//    bit those of one thread;
//  - an observer, told (iteration, distance) by every solver loop after
//    each iteration; returning false stops the loop as if maxIter were
//    reached.
// Nothing is attached by default: the solvers run as they always have.

#include <functional>
#include <memory>

namespace zelvane {

class workerPool;

namespace engine {

struct solveHooks {
  int threads = 1;  // 0: one per core
  std::function<bool(int iteration, double distance)> observer;
};

// Attaches hooks to the calling thread for the scope's lifetime (the pool
// of threads lives as long); the previous ones come back at its end.
class hookScope {
 public:
  explicit hookScope(solveHooks hooks);
  ~hookScope();
  hookScope(const hookScope&) = delete;
  hookScope& operator=(const hookScope&) = delete;

  struct active;

 private:
  std::unique_ptr<active> mine;
  active* previous;
};

// The observer attached to the calling thread; true (go on) without one.
bool observeIteration(int iteration, double distance);

// The pool for a sweep over n states, or null when the sweep should run on
// the calling thread (no hooks, one thread, or too few states to share).
workerPool* sweepPool(int n);

// States per block of a threaded sweep: fixed, so that each block's work
// does not depend on the number of threads.
constexpr int kSweepBlock = 2048;

}  // namespace engine
}  // namespace zelvane

#endif
