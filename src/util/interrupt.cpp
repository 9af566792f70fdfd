#include "util/interrupt.h"

#include <atomic>
#include <chrono>

namespace zelvane {

namespace {
std::atomic<interruptCheck> installedCheck{nullptr};
std::atomic<bool> requested{false};
// When the calling thread last ran the check.
thread_local std::chrono::steady_clock::time_point lastCheck;
}  // namespace

void setInterruptCheck(interruptCheck check) { installedCheck.store(check); }

void requestInterrupt() { requested.store(true); }

void clearInterruptRequest() { requested.store(false); }

void pollInterrupt() {
  if (requested.load(std::memory_order_relaxed)) throw interrupted();
  const interruptCheck check = installedCheck.load(std::memory_order_relaxed);
  if (check == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCheck < std::chrono::milliseconds(kInterruptPeriodMs)) return;
  lastCheck = now;
  if (check()) throw interrupted();
}

}  // namespace zelvane
