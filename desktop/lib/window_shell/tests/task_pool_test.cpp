/*
 * Checks that a task runs in two halves: the work on a pool thread, then the finish callback,
 * given the work's result, on the thread that iterates the default main context. No main loop runs
 * here, so completions arrive only while spin_until() turns that context by hand. Plain variables
 * touched only by finish callbacks and the test body need no lock, whereas state shared with the
 * work is atomic or guarded by a mutex. Generous time limits turn a stuck pool into a failure
 * instead of a hang.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "orl/window_shell/task_pool.hpp"

namespace orl::window_shell {
namespace {

// Iterates the default main context until `done` or a generous deadline.
bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE makes the call return at once when nothing is pending, so the condition and the
    // deadline keep being checked.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

// Something that records on which thread it is destroyed.
struct destruction_probe {
  std::thread::id* where;
  explicit destruction_probe(std::thread::id* w) : where(w) {}
  // Clears the source, so moved-from shells record nothing and only the final holder reports its
  // thread. Declaring this constructor also makes the type move-only, and with it any lambda that
  // captures a probe, so submit() has to accept callables that cannot be copied.
  destruction_probe(destruction_probe&& other) noexcept
      : where(std::exchange(other.where, nullptr)) {}
  ~destruction_probe() {
    if (where != nullptr) *where = std::this_thread::get_id();
  }
};

TEST(task_pool, work_runs_off_the_main_thread_and_finish_on_it) {
  const auto main_id = std::this_thread::get_id();
  task_pool pool(2);
  std::thread::id worked_on;
  std::thread::id finished_on;
  std::thread::id destroyed_on;
  int result = 0;
  pool.submit(
      [&] {
        worked_on = std::this_thread::get_id();
        return 41;
      },
      [&, probe = destruction_probe(&destroyed_on)](int value) {
        finished_on = std::this_thread::get_id();
        result = value + 1;
      });
  ASSERT_TRUE(spin_until([&] { return result != 0; }));
  EXPECT_EQ(result, 42);
  EXPECT_NE(worked_on, main_id);
  EXPECT_EQ(finished_on, main_id);
  // Waited for separately, because the result is set inside the callback while the probe lives
  // until the task itself is destroyed.
  ASSERT_TRUE(spin_until([&] { return destroyed_on != std::thread::id(); }));
  EXPECT_EQ(destroyed_on, main_id) << "the task's state must be released on the main thread";
}

TEST(task_pool, completion_waits_for_the_main_loop_even_when_no_loop_runs) {
  task_pool pool(1);
  std::atomic<bool> worked = false;
  bool finished = false;
  // exchange() returns the old value, false, which the callback ignores; the call is there to
  // raise the flag from the worker.
  pool.submit([&] { return worked.exchange(true); }, [&](bool) { finished = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!worked && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(worked);
  // The worker is done, yet nothing completes until the main context is iterated.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished);
  ASSERT_TRUE(spin_until([&] { return finished; }));
}

TEST(task_pool, runs_many_tasks_in_parallel) {
  task_pool pool(4);
  EXPECT_EQ(pool.threads(), 4u);
  // Four tasks that each wait until all four have started: this ends only if they overlap.
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::set<std::thread::id> workers;
  int finished = 0;
  for (int i = 0; i < 4; ++i) {
    pool.submit(
        [&] {
          std::unique_lock lock(mutex);
          ++started;
          workers.insert(std::this_thread::get_id());
          all_started.notify_all();
          // Waiting releases the mutex so the other tasks can get in. With fewer than four threads
          // the wait times out and returns false, which fails the check in the finish callback.
          return all_started.wait_for(lock, std::chrono::seconds(60), [&] { return started == 4; });
        },
        [&](bool overlapped) {
          EXPECT_TRUE(overlapped);
          ++finished;
        });
  }
  ASSERT_TRUE(spin_until([&] { return finished == 4; }));
  EXPECT_EQ(workers.size(), 4u);
}

// The counters live outside the inner scope because finish callbacks still run after the pool is
// gone.
TEST(task_pool, destruction_waits_for_queued_work) {
  std::atomic<int> worked = 0;
  int finished = 0;
  {
    task_pool pool(2);
    for (int i = 0; i < 32; ++i) {
      pool.submit(
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return ++worked;
          },
          [&](int) { ++finished; });
    }
  }
  // Read straight after the destructor, with no waiting: all 32 tasks must have run, including
  // those still queued when destruction began.
  EXPECT_EQ(worked, 32);
  // Completions already handed to the main context must survive the pool and be delivered later.
  ASSERT_TRUE(spin_until([&] { return finished == 32; }));
}

TEST(task_pool, default_size_is_between_two_and_eight) {
  task_pool pool;
  EXPECT_GE(pool.threads(), 2u);
  EXPECT_LE(pool.threads(), 8u);
}

}  // namespace
}  // namespace orl::window_shell
