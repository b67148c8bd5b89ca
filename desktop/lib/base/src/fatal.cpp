/*
 * Builds fatal failures as values and prints them to standard error. The call stack is taken when
 * the failure is made, since it has unwound by the time the error reaches its reporter. The thread
 * name, by contrast, is read while reporting, so it names the thread that writes the report.
 */
#include "orl/base/fatal.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orl {

std::string current_thread_name() {
  // The kernel names the main thread after the program; the report calls it "main".
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "unnamed";
  }
  return name;
}

namespace {

constexpr int max_frames = 128;

bool backtrace_requested() {
  const char* value = std::getenv(backtrace_switch);
  // Unset, empty and exactly "0" mean off; any other value turns the backtrace on.
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The caller's call stack (this function's frame first) when the switch asks for it.
std::vector<void*> capture_trace() {
  if (!backtrace_requested()) return {};
  std::vector<void*> frames(max_frames);
  // Shrinks to the frames actually filled in; a stack deeper than max_frames is cut off.
  frames.resize(static_cast<size_t>(backtrace(frames.data(), max_frames)));
  return frames;
}

void write_report(std::string_view message, const source_location& where,
                  const std::vector<void*>& trace) {
  const std::string thread = current_thread_name();
  // A string_view need not end in a NUL, so its length is passed for %.*s.
  std::fprintf(stderr, "fatal error in thread '%s' at %s:%u:%u:\n%.*s\n", thread.c_str(),
               where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()), static_cast<int>(message.size()),
               message.data());
  if (!trace.empty()) {
    std::fputs("backtrace:\n", stderr);
    // backtrace_symbols_fd writes straight to the descriptor, so buffered text must go out first
    // to keep the order.
    std::fflush(stderr);
    backtrace_symbols_fd(trace.data(), static_cast<int>(trace.size()), STDERR_FILENO);
  } else {
    std::fprintf(stderr, "hint: run with %s=1 to print a backtrace\n", backtrace_switch);
  }
  std::fflush(stderr);
}

}  // namespace

error raise_fatal(error_kind kind, std::string message, source_location where) {
  return error{kind, std::move(message), where, capture_trace()};
}

void throw_fatal(std::string message, source_location where) {
  throw fatal_exit{raise_fatal(error_kind::internal, std::move(message), where)};
}

void write_fatal_report(const error& failure) {
  write_report(failure.message, failure.where, failure.trace);
}

void write_fatal_report(std::string_view message, source_location where) {
  write_report(message, where, capture_trace());
}

}  // namespace orl
