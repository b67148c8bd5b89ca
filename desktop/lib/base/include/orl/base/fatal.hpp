#pragma once
// The one fatal-error path of the process.
//
// A fatal failure writes one report to standard error (thread, source location, message, and a hint on
// getting a backtrace), then unwinds the stack by throwing orl::fatal_exit, which only the entry
// function catches; it returns fatal_exit_status from main. Never call raise_fatal inside a GLib or
// GTK callback: carry the error out of the event loop as a value first.

#include <source_location>
#include <string>
#include <string_view>

namespace orl {

inline constexpr int fatal_exit_status = 101;

// Environment switch that makes the fatal report include a backtrace.
inline constexpr const char* backtrace_switch = "ORLENDIS_BACKTRACE";

// Thrown by raise_fatal after the report is written; carries nothing else.
struct fatal_exit {
  int status = fatal_exit_status;
};

// Writes the fatal report for `message` to standard error.
void write_fatal_report(std::string_view message,
                        std::source_location where = std::source_location::current());

// Writes the fatal report and unwinds to main (throws fatal_exit).
[[noreturn]] void raise_fatal(std::string_view message,
                              std::source_location where = std::source_location::current());

// The name of the calling thread as the kernel knows it ("main" for the main thread).
std::string current_thread_name();

}  // namespace orl
