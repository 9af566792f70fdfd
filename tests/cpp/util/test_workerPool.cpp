#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/workerPool.h"

// Runs come back to back (the workers still polling), after pauses (the
// workers asleep), and with fewer tasks than threads: every task runs
// exactly once per run, and each run sees the writes of the one before.
TEST(WorkerPool, EveryTaskOncePerRunWhetherWorkersPollOrSleep) {
  for (int threads : {2, 3, 5}) {
    zelvane::workerPool pool(threads);
    std::vector<int> count(97, 0);
    int expected = 0;
    for (int round = 0; round < 3000; round++) {
      const int tasks = 1 + round % 97;
      auto body = [&](int t) { count[t] += 1; };
      pool.forEach(tasks, body);
      expected++;
      for (int t = 0; t < tasks; t++) ASSERT_EQ(count[t], expected) << "round " << round;
      for (int t = 0; t < tasks; t++) count[t] = expected;  // read by the next run's tasks
      for (int t = tasks; t < 97; t++) count[t] = expected;
      if (round % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}
