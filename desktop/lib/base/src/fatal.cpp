/*
 * Writes the fatal report to standard error and then throws fatal_exit. raise_fatal calls
 * write_fatal_report first, so the report is out before the stack unwinds, and the environment
 * decides between a backtrace and a hint.
 */
#include "orl/base/fatal.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool backtrace_requested() {
  const char* value = std::getenv(backtrace_switch);
  // Unset, empty and exactly "0" mean off; any other value, even "00", means on.
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

void write_fatal_report(std::string_view message, source_location where) {
  const std::string thread = current_thread_name();
  // The message view need not end in a NUL, so its length is passed as the precision.
  std::fprintf(stderr, "fatal error in thread '%s' at %s:%u:%u:\n%.*s\n", thread.c_str(),
               where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()), static_cast<int>(message.size()),
               message.data());
  if (backtrace_requested()) {
    void* frames[128];
    const int count = backtrace(frames, 128);
    std::fputs("backtrace:\n", stderr);
    // backtrace_symbols_fd writes straight to the descriptor, so buffered text must go out first
    // to keep the order.
    std::fflush(stderr);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
  } else {
    std::fprintf(stderr, "hint: run with %s=1 to print a backtrace\n", backtrace_switch);
  }
  std::fflush(stderr);
}

void raise_fatal(std::string_view message, source_location where) {
  write_fatal_report(message, where);
  throw fatal_exit{};
}

}  // namespace orl
