#pragma once
// What confines the engine's web processes: the engine's sandbox (bubblewrap namespaces) and a
// memory limit past which a web process is ended.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "orl/base/result.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

namespace orl::window_shell {

// The tools the engine's sandbox runs; it finds them at these paths only.
inline constexpr std::string_view sandbox_launcher = "/usr/bin/bwrap";
inline constexpr std::string_view sandbox_bus_proxy = "/usr/bin/xdg-dbus-proxy";

// Whether the engine's sandbox can start here: both tools exist and the launcher can make the
// namespaces a web process gets. The error says why not (the launcher's own message when it ran).
// Where the engine's sandbox is turned off by its own environment switch, there is nothing to do:
// that is an error too. Runs the launcher once (a few milliseconds).
orl::result<void> sandbox_available();

// The line written when the sandbox cannot start.
std::string sandbox_off_line(std::string_view reason);

// Removes, when it ends, what the engine's sandbox launcher leaves behind for this process: for
// each web process it starts, a directory "webkit-PID-N" (PID this process's) holding the sandbox's
// description for the desktop portal, under ".flatpak" in the user's runtime directory (GLib's:
// $XDG_RUNTIME_DIR, else the user's cache directory, ~/.cache). The engine removes none of them
// (WebKitGTK 2.50); while the shell runs they stay, for the portal. ".flatpak" itself goes too when
// it was not there at the start and is left empty.
class sandbox_leftovers {
 public:
  sandbox_leftovers();
  sandbox_leftovers(const sandbox_leftovers&) = delete;
  sandbox_leftovers& operator=(const sandbox_leftovers&) = delete;
  ~sandbox_leftovers();

 private:
  std::filesystem::path m_directory;
  bool m_existed = false;
};

// Total memory of the machine in bytes (MemTotal of /proc/meminfo), or nothing when unreadable.
std::optional<std::uint64_t> machine_memory_bytes();

// The memory a web process may use before the engine ends it, in MiB: a quarter of the machine's
// memory, at least 1 GiB and at most 16 GiB (1 GiB when the machine's memory is unknown).
unsigned web_process_memory_limit_mib(std::optional<std::uint64_t> machine_bytes);

using memory_settings_ptr =
    glib_ptr<WebKitMemoryPressureSettings, &webkit_memory_pressure_settings_free>;

// Memory-pressure settings for web processes with that limit: the engine frees caches from a third
// and from half of it on, checks every 2 s, and ends a web process that is over the limit.
memory_settings_ptr web_process_memory_settings(unsigned limit_mib);

}  // namespace orl::window_shell
