#include "mdp/engine/solveHooks.h"

#include <utility>

#include "util/workerPool.h"

namespace zelvane {
namespace engine {

struct hookScope::active {
  solveHooks hooks;
  std::unique_ptr<workerPool> pool;
};

namespace {
thread_local hookScope::active* current = nullptr;
}  // namespace

hookScope::hookScope(solveHooks hooks) : mine(new active), previous(current) {
  mine->hooks = std::move(hooks);
  if (mine->hooks.threads != 1) mine->pool.reset(new workerPool(mine->hooks.threads));
  current = mine.get();
}

hookScope::~hookScope() { current = previous; }

bool observeIteration(int iteration, double distance) {
  const hookScope::active* a = current;
  return a == nullptr || !a->hooks.observer || a->hooks.observer(iteration, distance);
}

workerPool* sweepPool(int n) {
  const hookScope::active* a = current;
  // Fewer than a few blocks per sweep: waking threads costs more than the
  // sweep itself.
  if (a == nullptr || !a->pool || a->pool->size() < 2 || n < 4 * kSweepBlock) return nullptr;
  return a->pool.get();
}

}  // namespace engine
}  // namespace zelvane
