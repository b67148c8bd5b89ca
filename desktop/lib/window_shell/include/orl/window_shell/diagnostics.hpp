#pragma once
// The window shell's own diagnostic log. Records go to GLib's structured log at debug level under
// the domain "orlendis-window-shell", which has no sink by default: they are never shown unless a
// developer asks GLib for them (G_MESSAGES_DEBUG=orlendis-window-shell).

#include <string_view>

namespace orl::window_shell {

enum class diagnostic_level { debug, warning, error };

// Records one diagnostic; never writes to standard error by itself.
void record_diagnostic(diagnostic_level level, std::string_view message) noexcept;

}  // namespace orl::window_shell
