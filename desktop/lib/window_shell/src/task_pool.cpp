#include "orl/window_shell/task_pool.hpp"

#include <algorithm>
#include <thread>

namespace orl::window_shell {

namespace {

unsigned pool_size(unsigned requested) noexcept {
  if (requested != 0) return requested;
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

}  // namespace

task_pool::task_pool(unsigned threads)
    : m_context(g_main_context_ref_thread_default()), m_threads(pool_size(threads)) {
  // A shared (non-exclusive) pool never fails to be made; threads start on demand.
  m_pool = g_thread_pool_new(&task_pool::run, this, static_cast<int>(m_threads), FALSE, nullptr);
}

task_pool::~task_pool() {
  g_thread_pool_free(m_pool, FALSE, TRUE);
}

void task_pool::push(std::unique_ptr<task> job) {
  // With a shared pool, a thread that cannot be started leaves the job queued for another one.
  g_thread_pool_push(m_pool, job.release(), nullptr);
}

void task_pool::run(void* data, void* pool) noexcept {
  auto* job = static_cast<task*>(data);
  job->work();
  // An idle source, never a direct call: the completion must run in the main loop's dispatch,
  // even when no loop is running yet. The destroy-notify frees the job there too.
  const gsource_ptr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](void* p) -> gboolean {
        static_cast<task*>(p)->finish();
        return G_SOURCE_REMOVE;
      },
      job, [](void* p) { delete static_cast<task*>(p); });
  g_source_attach(source.get(), static_cast<task_pool*>(pool)->m_context.get());
}

}  // namespace orl::window_shell
