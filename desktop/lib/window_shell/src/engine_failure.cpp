#include "orl/window_shell/engine_failure.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "orl/base/fatal.hpp"

namespace orl::window_shell {

namespace {

// What the engine says when a web process ended before it finished its handshake with the engine
// (the engine learns each new process's id from the process itself, over a socket): the start of
// its error-level line, one wording per engine version. The engine has no way back from it. The
// special case can go once the engine survives a web process that ends at its start.
constexpr std::string_view ended_at_start_lines[] = {
    // WebKitGTK 2.50 (Debian 12), in its sandbox and without it.
    "readPIDFromPeer:",
    // WebKitGTK 2.54 (Debian 13), in its sandbox; without it 2.54 reports the process as ended
    // and the shell recovers.
    "Connection: failed to receive credentials:",
};

bool ended_at_start(std::string_view engine_text) {
  for (const std::string_view line : ended_at_start_lines) {
    if (engine_text.substr(0, line.size()) == line) return true;
  }
  return false;
}

std::string_view message_of(const GLogField* fields, gsize count) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    return fields[i].length < 0 ? std::string_view(text)
                                : std::string_view(text, static_cast<size_t>(fields[i].length));
  }
  return {};
}

GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize count,
                              void*) noexcept {
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
  if ((level & G_LOG_LEVEL_ERROR) == 0) return written;
  // GLib traps as soon as this returns; the process ends here instead, with its report. Nothing
  // unwinds through the engine's frames below.
  try {
    orl::write_fatal_report(engine_failure_message(message_of(fields, count)));
  } catch (...) {
    std::fputs("the web engine stopped the shell\n", stderr);
  }
  std::_Exit(orl::fatal_exit_status);
}

}  // namespace

std::string engine_failure_message(std::string_view engine_text) {
  if (ended_at_start(engine_text)) {
    return "the web engine stopped the shell: a web process ended as it started, before it told "
           "the engine its process id, and the engine cannot go on without it; start the shell "
           "again (see \"When the page stops\" in the README)";
  }
  return "the web engine stopped the shell on an error of its own: " + std::string(engine_text);
}

void report_engine_failures() {
  g_log_set_writer_func(&write_record, nullptr, nullptr);
}

}  // namespace orl::window_shell
