/*
 * Checks whether the engine's sandbox can work on this machine, clears away the directories it
 * leaves behind and sizes the memory limit of web processes. The check is a trial run of the
 * launcher, and its error text can be put into the line that reports the sandbox as off. A
 * sandbox_leftovers object has to be made before the web processes start and destroyed after they
 * end. The memory functions form a chain: machine memory gives a limit, and the limit gives the
 * engine's settings.
 */
#include "orl/window_shell/containment.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "orl/window_shell/gobject_ptr.hpp"

namespace orl::window_shell {

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr unsigned min_limit_mib = 1024;
constexpr unsigned max_limit_mib = 16 * 1024;
// The engine reads these as fractions of the limit.
constexpr double conservative_fraction = 0.33;
constexpr double strict_fraction = 0.5;
constexpr double kill_fraction = 1.0;
constexpr double poll_seconds = 2.0;

bool executable(std::string_view path) {
  return ::access(std::string(path).c_str(), X_OK) == 0;
}

// The first line of the launcher's complaint, without its trailing newline.
std::string first_line(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (const auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

}  // namespace

// An empty result means the sandbox can be used. The cheap checks come first, and the first one to
// fail supplies the reason.
orl::result<void> sandbox_available() {
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
      off != nullptr && *off != '\0') {
    return orl::fail(orl::error_kind::engine,
                     "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set in the environment");
  }
  for (const auto tool : {sandbox_launcher, sandbox_bus_proxy}) {
    if (!executable(tool)) {
      return orl::fail(orl::error_kind::engine,
                       std::string(tool) + " is missing (install bubblewrap and xdg-dbus-proxy)");
    }
  }
  // The namespaces the engine's launcher asks for a web process.
  const std::string launcher(sandbox_launcher);
  // The launcher starts itself inside the new namespaces just to print its version, so a failing
  // exit points to the namespaces and not to some other program. The read-only bind of the root
  // lets it find its own file there.
  const char* argv[] = {launcher.c_str(),
                        "--ro-bind",
                        "/",
                        "/",
                        "--unshare-pid",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--unshare-net",
                        "--die-with-parent",
                        "--",
                        launcher.c_str(),
                        "--version",
                        nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Waits for the child to end, so the caller is blocked for the whole trial.
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                    nullptr, nullptr, &out, &err, &status, &error);
  // Both texts get an owner before the first return, so every path frees them.
  const gchars_ptr out_text(out);
  const gchars_ptr err_text(err);
  // False means the launcher could not be run at all; a launcher that ran and then failed is
  // caught by the wait status below.
  if (!ran) {
    std::string message = error != nullptr ? error->message : "cannot run " + launcher;
    g_clear_error(&error);
    return orl::fail(orl::error_kind::engine, message);
  }
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string why = first_line(err_text.get());
    if (why.empty()) why = launcher + " could not make the namespaces";
    return orl::fail(orl::error_kind::engine, why);
  }
  return {};
}

std::string sandbox_off_line(std::string_view reason) {
  return "orlendis: web pages run without the engine's sandbox: " + std::string(reason);
}

sandbox_leftovers::sandbox_leftovers()
    : m_directory(std::filesystem::path(g_get_user_runtime_dir()) / ".flatpak") {
  std::error_code ignored;
  // Noted before the engine can create the directory, so that the destructor tries to remove it
  // only if it was not there before.
  m_existed = std::filesystem::exists(m_directory, ignored);
}

sandbox_leftovers::~sandbox_leftovers() {
  namespace fs = std::filesystem;
  // The closing dash keeps process 12 from claiming the directories of process 123.
  const std::string mine = "webkit-" + std::to_string(getpid()) + "-";
  std::error_code error;
  // Paths are gathered first because deleting entries during the walk could disturb the iterator.
  // If the directory is missing, error is set and the loop does not run.
  std::vector<fs::path> found;
  for (fs::directory_iterator it(m_directory, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind(mine, 0) == 0) found.push_back(it->path());
  }
  for (const auto& path : found) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // what stays (another user's file?) is no reason to fail
  }
  if (!m_existed) {
    std::error_code ignored;
    fs::remove(m_directory, ignored);  // only when empty
  }
}

// Each round reads a name, a number and a unit: "MemTotal: 8388608 kB" gives 8589934592 bytes. If
// the file cannot be read, the result is empty.
std::optional<std::uint64_t> machine_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value >> unit) {
    if (key == "MemTotal:") return value * 1024;  // the kernel counts in kB
  }
  return std::nullopt;
}

// A quarter of the machine's memory, kept between 1024 and 16384 MiB: 8 GiB gives 2048, 2 GiB
// gives 512 and is raised to 1024, 128 GiB gives 32768 and is cut to 16384. Unknown memory gets
// the minimum.
unsigned web_process_memory_limit_mib(std::optional<std::uint64_t> machine_bytes) {
  if (!machine_bytes) return min_limit_mib;
  const std::uint64_t quarter = *machine_bytes / 4 / mib;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(quarter, min_limit_mib, max_limit_mib));
}

// The fractions have to rise from conservative to strict to kill, since the engine's setters check
// them against one another. With a limit of 2048 MiB they stand for about 676, 1024 and 2048 MiB.
memory_settings_ptr web_process_memory_settings(unsigned limit_mib) {
  memory_settings_ptr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mib);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), conservative_fraction);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), strict_fraction);
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), kill_fraction);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), poll_seconds);
  return settings;
}

}  // namespace orl::window_shell
