#pragma once
// The server's log on standard error, written in blocks instead of one system call per line: lines
// are gathered and written at least once a second, at once for a warning or worse, and when the
// sink goes (the server stopping, SIGTERM included), so nothing logged is lost on a clean stop.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/sinks/base_sink.h>

namespace orl::server {

class buffered_stderr_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit buffered_stderr_sink(std::chrono::milliseconds period = std::chrono::seconds(1));
  ~buffered_stderr_sink() override;
  buffered_stderr_sink(const buffered_stderr_sink&) = delete;
  buffered_stderr_sink& operator=(const buffered_stderr_sink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::string m_pending;
  std::mutex m_timer_mutex;
  std::condition_variable m_timer;
  bool m_closing = false;
  std::thread m_flusher;
};

}  // namespace orl::server
