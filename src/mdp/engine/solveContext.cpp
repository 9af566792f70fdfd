#include "mdp/engine/solveContext.h"

#include "util/workerPool.h"

namespace zelvane {
namespace engine {

solveContext::solveContext(const solveOptions& options) : opts(options) {
  if (opts.threads != 1) pool.reset(new workerPool(opts.threads));
}

solveContext::~solveContext() = default;

workerPool* solveContext::sweepPool(int n) const {
  // Fewer than a few blocks per sweep: waking threads costs more than the
  // sweep itself.
  if (!pool || pool->size() < 2 || n < 4 * kSweepBlock) return nullptr;
  return pool.get();
}

}  // namespace engine
}  // namespace zelvane
