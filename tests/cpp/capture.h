#ifndef ZELVANE_TESTS_CAPTURE_H
#define ZELVANE_TESTS_CAPTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

// Runs f with stdout captured; both std::cout and stdio end up in it, in
// the order they were written.
template <typename F>
std::string captureStdout(F f) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::cout.flush();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Same for stderr.
template <typename F>
std::string captureStderr(F f) {
  fflush(stderr);
  testing::internal::CaptureStderr();
  f();
  std::cerr.flush();
  fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

#endif
