#include "util/interrupt.h"

#include <atomic>
#include <chrono>

namespace zelvane {

namespace {
std::atomic<interruptCheck> installedCheck{nullptr};
std::atomic<bool> requested{false};
// When the calling thread's fills and writers last ran the check: state of
// the rate limit, no configuration.
thread_local interruptPoller threadPoller;
}  // namespace

void setInterruptCheck(interruptCheck check) { installedCheck.store(check); }

void requestInterrupt() { requested.store(true); }

void clearInterruptRequest() { requested.store(false); }

void pollInterrupt() { threadPoller.poll(); }

void interruptPoller::poll() {
  if (requested.load(std::memory_order_relaxed)) throw interrupted();
  const interruptCheck check = installedCheck.load(std::memory_order_relaxed);
  if (check == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCheck < std::chrono::milliseconds(kInterruptPeriodMs)) return;
  lastCheck = now;
  if (check()) throw interrupted();
}

}  // namespace zelvane
