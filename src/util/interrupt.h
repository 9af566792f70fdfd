#ifndef ZELVANE_UTIL_INTERRUPT_H
#define ZELVANE_UTIL_INTERRUPT_H

// Stopping long operations on request (Ctrl-C in an interpreter).
//
// The solvers' loops, the bulk fills and the file writers call
// pollInterrupt() between units of work (a sweep, a block of rows). It
// throws `interrupted` when
//  - requestInterrupt() was called (from any thread) and not yet cleared, or
//  - the check installed with setInterruptCheck answers true; the check is
//    consulted at most every kInterruptPeriodMs milliseconds per thread
//    (per solve, for the solvers: interruptPoller).
// Nothing is installed by default: a poll is then one load and one test.
// Everything a throwing operation allocated is released on the way out
// (its arrays are owned by RAII holders), and the model, matrices and sets
// it read are left as they were.

#include <chrono>
#include <exception>

namespace zelvane {

class interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// Answers whether the operation in progress should stop. A Python module
// installs one that runs the interpreter's signal handlers; the exception
// such a handler raises (KeyboardInterrupt) stays set for the wrapper to
// return.
using interruptCheck = bool (*)();

// Installs `check` for every thread (null removes it).
void setInterruptCheck(interruptCheck check);

// Asks every running operation to stop at its next poll, until
// clearInterruptRequest().
void requestInterrupt();
void clearInterruptRequest();

constexpr int kInterruptPeriodMs = 50;

// Throws `interrupted` when a stop was requested or the check says so.
// The check's rate limit is kept per thread (bulk fills and file writers).
void pollInterrupt();

// pollInterrupt with a rate limit of its own: a solve keeps one in its
// running state, so that when its check runs depends on that solve alone.
class interruptPoller {
 public:
  void poll();

 private:
  std::chrono::steady_clock::time_point lastCheck;
};

}  // namespace zelvane

#endif
