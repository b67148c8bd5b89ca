#include "orl/window_shell/diagnostics.hpp"

#include <glib.h>

namespace orl::window_shell {

namespace {

const char* level_name(diagnostic_level level) noexcept {
  switch (level) {
    case diagnostic_level::debug:
      return "debug";
    case diagnostic_level::warning:
      return "warning";
    case diagnostic_level::error:
      return "error";
  }
  return "unknown";
}

}  // namespace

void record_diagnostic(diagnostic_level level, std::string_view message) noexcept {
  // Always at GLib's debug level: the record's own level is a field, so that GLib never treats one
  // of ours as a warning to print (or, under G_DEBUG=fatal-warnings, to abort on).
  const GLogField fields[] = {
      {"GLIB_DOMAIN", "orlendis-window-shell", -1},
      {"PRIORITY", "7", -1},
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
      {"ORLENDIS_LEVEL", level_name(level), -1},
  };
  g_log_structured_array(G_LOG_LEVEL_DEBUG, fields, G_N_ELEMENTS(fields));
}

}  // namespace orl::window_shell
