#include "log_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace orl::server {
namespace {

// Written out once this much is waiting, whatever the time.
constexpr std::size_t block_bytes = 32 * 1024;

void write_all(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone: nothing else can report it
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

buffered_stderr_sink::buffered_stderr_sink(std::chrono::milliseconds period) {
  m_pending.reserve(block_bytes);
  m_flusher = std::thread([this, period] {
    std::unique_lock lock(m_timer_mutex);
    while (!m_timer.wait_for(lock, period, [this] { return m_closing; })) {
      lock.unlock();
      flush();
      lock.lock();
    }
  });
}

buffered_stderr_sink::~buffered_stderr_sink() {
  {
    std::lock_guard lock(m_timer_mutex);
    m_closing = true;
  }
  m_timer.notify_all();
  m_flusher.join();
  flush();
}

void buffered_stderr_sink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  m_pending.append(line.data(), line.size());
  // Warnings and errors are news: they go out at once, with what came before them.
  if (msg.level >= spdlog::level::warn || m_pending.size() >= block_bytes) flush_();
}

void buffered_stderr_sink::flush_() {
  if (m_pending.empty()) return;
  write_all(m_pending);
  m_pending.clear();
}

}  // namespace orl::server
