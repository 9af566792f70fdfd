#ifndef ZELVANE_UTIL_USECOUNT_H
#define ZELVANE_UTIL_USECOUNT_H

#include <atomic>
#include <stdexcept>

namespace zelvane {

// Thrown by an operation that would change an object (a matrix, a model)
// while a solve or an export reads it, possibly on another thread. The
// binding turns it into RuntimeError.
class objectInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How many solves and exports are reading an object right now, and whether
// its owner asked for it to be deleted meanwhile. Solves and exports hold
// their model, its sets and its matrices through engine::modelUse; the
// object's changing operations refuse to run while it is held (we chose
// refusing over waiting: a change that waits for a solve of an hour looks
// like a hang, and a refusal names the conflict at once), and a deletion
// asked for while it is held happens when the last use ends.
//
// One atomic word: the number of uses times two, plus one when the object
// is to be deleted by its last use.
class useCount {
 public:
  useCount() = default;
  // A copy is a new object, held by nobody.
  useCount(const useCount&) : changeStamp(nextStamp()) {}
  useCount& operator=(const useCount&) { return *this; }

  // Whether no solve or export holds the object.
  bool idle() const { return state.load(std::memory_order_acquire) < 2; }
  // Throws objectInUse(message) while the object is held. Every changing
  // operation calls it first, so it also renews the object's stamp.
  void refuseChange(const char* message) const {
    if (!idle()) throw objectInUse(message);
    changeStamp.store(nextStamp(), std::memory_order_release);
  }
  // A number that no other object or state of this object has had: it
  // changes with every change, so that what was made from the object (the
  // solvers' state-major copy of the matrices) can tell whether it still
  // describes it.
  unsigned long long stamp() const { return changeStamp.load(std::memory_order_acquire); }
  void acquire() { state.fetch_add(2, std::memory_order_acq_rel); }
  // Ends one use; true when it was the last one of an object whose
  // deletion was deferred: the caller deletes it then.
  bool release() { return state.fetch_sub(2, std::memory_order_acq_rel) == 3; }
  // Defers the deletion of a held object to the end of its last use (true);
  // false when nothing holds it: the caller deletes it now.
  bool deleteLater() {
    int s = state.load(std::memory_order_acquire);
    while (s >= 2)
      if (state.compare_exchange_weak(s, s | 1, std::memory_order_acq_rel)) return true;
    return false;
  }

 private:
  std::atomic<int> state{0};
  mutable std::atomic<unsigned long long> changeStamp{nextStamp()};

  static unsigned long long nextStamp() {
    static std::atomic<unsigned long long> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
};

// Deletes object now, or when the last solve or export holding it ends.
template <class T>
void dispose(T* object) {
  if (object != nullptr && !object->inUse.deleteLater()) delete object;
}

}  // namespace zelvane

#endif
