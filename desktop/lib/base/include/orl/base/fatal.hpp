#pragma once
// The fatal-error path of the process: a start-up failure is a value made by raise_fatal, carried
// up as an orl::error, and reported once by the entry function, which then returns
// fatal_exit_status. The report names the reporting thread, the place that made the failure and
// its message, followed by a hint on getting a backtrace (or the backtrace itself).
//
// Code that cannot return an error (the application context's build, which runs on its own
// thread) throws the failure with throw_fatal; that thread's runner reports it.

#include <string>
#include <string_view>

#include "orl/base/result.hpp"
#include "orl/base/source_location.hpp"

namespace orl {

inline constexpr int fatal_exit_status = 101;

// Environment switch that makes the fatal report include a backtrace.
inline constexpr const char* backtrace_switch = "ORLENDIS_BACKTRACE";

// Makes the fatal failure `message` at the caller's place, with the call stack there when the
// backtrace switch is on. Nothing is written yet: the failure travels as an error value.
[[nodiscard]] error raise_fatal(error_kind kind, std::string message,
                                source_location where = source_location::current());

// Thrown by throw_fatal: a fatal failure where no error can be returned.
struct fatal_exit {
  error failure;
};

// Makes the fatal failure as raise_fatal does and throws it as fatal_exit.
[[noreturn]] void throw_fatal(std::string message,
                              source_location where = source_location::current());

// Writes the fatal report of `failure` (made by raise_fatal) to standard error.
void write_fatal_report(const error& failure);

// Writes the fatal report for `message`, made here and now.
void write_fatal_report(std::string_view message,
                        source_location where = source_location::current());

// The name of the calling thread as the kernel knows it ("main" for the main thread).
std::string current_thread_name();

}  // namespace orl
