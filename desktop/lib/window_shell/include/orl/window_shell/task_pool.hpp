#pragma once
// A background task pool whose results are handed back to the main loop: work runs on a worker
// thread, its completion on the thread-default main context of the thread that made the pool.

#include <glib.h>

#include "orl/window_shell/gobject_ptr.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orl::window_shell {

class task_pool {
 public:
  // Up to `threads` workers (0: one per core, between 2 and 8). Make it on the main thread.
  explicit task_pool(unsigned threads = 0);
  ~task_pool();  // waits for queued and running work; their completions stay queued
  task_pool(const task_pool&) = delete;
  task_pool& operator=(const task_pool&) = delete;

  // Runs `work()` on a worker, then `finish(result)` on the main loop. Neither may throw; both
  // are destroyed on the main loop, so they may own main-thread objects.
  template <class Work, class Finish>
  void submit(Work work, Finish finish);

  // The number of workers the pool may run at once.
  unsigned threads() const noexcept { return m_threads; }

 private:
  struct task {
    virtual ~task() = default;
    virtual void work() noexcept = 0;
    virtual void finish() noexcept = 0;
  };
  void push(std::unique_ptr<task> job);
  static void run(void* job, void* pool) noexcept;

  gmain_context_ptr m_context;  // declared first: the pool's workers finish before it goes
  GThreadPool* m_pool = nullptr;
  unsigned m_threads = 0;
};

template <class Work, class Finish>
void task_pool::submit(Work work, Finish finish) {
  using value = std::invoke_result_t<Work&>;
  struct job final : task {
    job(Work w, Finish f) : m_work(std::move(w)), m_finish(std::move(f)) {}
    void work() noexcept override { m_value.emplace(m_work()); }
    void finish() noexcept override { m_finish(std::move(*m_value)); }
    Work m_work;
    Finish m_finish;
    std::optional<value> m_value;
  };
  push(std::make_unique<job>(std::move(work), std::move(finish)));
}

}  // namespace orl::window_shell
