#ifndef ZELVANE_TESTS_SOLUTIONS_CAPTURESTDOUT_H
#define ZELVANE_TESTS_SOLUTIONS_CAPTURESTDOUT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Runs f with stdout captured; both std::cout and stdio end up in it, in
// the order they were written.
template <typename F>
std::string captureStdout(F f) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

#endif
