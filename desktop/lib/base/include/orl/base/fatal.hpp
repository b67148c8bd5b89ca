#pragma once
// The one fatal-error path of the process.
//
// A fatal failure writes one report to standard error (thread, source location, message, and a hint
// on getting a backtrace), then unwinds the stack by throwing orl::fatal_exit, which only the entry
// function catches; it returns fatal_exit_status from main. Never call raise_fatal inside a GLib or
// GTK callback: carry the error out of the event loop as a value first.

#include <string>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace orl {

#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
// clang 14 with libstdc++ 12 lacks std::source_location; the builtins give the same call-site
// values.
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location here;
    here.m_file = file;
    here.m_line = line;
    here.m_column = column;
    return here;
  }
  constexpr const char* file_name() const noexcept { return m_file; }
  constexpr unsigned line() const noexcept { return m_line; }
  constexpr unsigned column() const noexcept { return m_column; }

 private:
  const char* m_file = "";
  unsigned m_line = 0;
  unsigned m_column = 0;
};
#endif

inline constexpr int fatal_exit_status = 101;

// Environment switch that makes the fatal report include a backtrace.
inline constexpr const char* backtrace_switch = "ORLENDIS_BACKTRACE";

// Thrown by raise_fatal after the report is written; carries nothing else.
struct fatal_exit {
  int status = fatal_exit_status;
};

// Writes the fatal report for `message` to standard error.
void write_fatal_report(std::string_view message,
                        source_location where = source_location::current());

// Writes the fatal report and unwinds to main (throws fatal_exit).
[[noreturn]] void raise_fatal(std::string_view message,
                              source_location where = source_location::current());

// The name of the calling thread as the kernel knows it ("main" for the main thread).
std::string current_thread_name();

}  // namespace orl
