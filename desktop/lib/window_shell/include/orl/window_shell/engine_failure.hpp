#pragma once
// The web engine's own fatal errors inside the shell's process. The engine ends the process on one
// with GLib's error level, after which GLib traps (SIGTRAP: a core dump and "Trace/breakpoint
// trap", nothing about what happened). Such an error ends the shell on its one fatal path instead:
// the engine's own line, then the fatal report saying what happened, and status 101.

#include <string>
#include <string_view>

namespace orl::window_shell {

// The report's message for an error-level record whose text is `engine_text`.
std::string engine_failure_message(std::string_view engine_text);

// Routes the process's GLib log records through a writer that passes every record to GLib's own
// writer and, after an error-level one, writes the report and exits with status 101. Call once,
// from main, before any other thread or log record.
void report_engine_failures();

}  // namespace orl::window_shell
