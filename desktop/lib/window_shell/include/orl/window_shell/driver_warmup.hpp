#pragma once
// Where no GPU render node can be opened, the engine's first page load sets up software GL on the
// main thread, and most of that time is the dynamic loader bringing in the GL driver (Mesa's driver
// pulls in LLVM). Loading the same files on a thread of their own, started right before that load,
// overlaps them with the load's wait for the sandbox's helper and the web process's start. The
// loader does one load at a time and GTK and the engine look symbols up through it, so started any
// earlier the warm-up would hold up GTK or the engine's own start instead.
//
// When this can go: once the engine sets GL up off the main thread or no longer on the first load
// (WebKitGTK 2.50, Debian 12's, does it there), once Mesa's software driver stops bringing LLVM in
// (Mesa 22.3 here), or once every machine the shell is for has a GPU render node (the warm-up stays
// off there already). The README's start-up figures (desktop/bench/startup_bench.py) are the
// measure to repeat.

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orl::window_shell {

// Where the EGL vendor library (GLVND) looks for its vendor files when not told otherwise.
std::vector<std::filesystem::path> default_egl_vendor_dirs();
// The Mesa EGL vendor library; its driver directory is dri/ beside it.
inline constexpr const char* mesa_egl_library = "libEGL_mesa.so.0";
// Mesa's software driver: what it loads where no render node can be opened.
inline constexpr const char* mesa_software_driver = "swrast_dri.so";

// What the shell knows when it decides.
struct driver_warmup_facts {
  // The engine draws without GL at all (WEBKIT_DISABLE_COMPOSITING_MODE set).
  bool compositing_disabled = false;
  // A GPU render node can be opened: the driver Mesa picks then is not known here.
  bool render_node_usable = false;
  // The user steers the vendor or driver lookup (__EGL_VENDOR_LIBRARY_FILENAMES or _DIRS,
  // LIBGL_DRIVERS_PATH): the files the engine will load are not known here.
  bool lookup_overridden = false;
  // The `library_path` of every EGL vendor file found (nullopt: a file that could not be read).
  std::vector<std::optional<std::string>> vendor_libraries;
};

// Warm up only where the files are known: no render node, GL in use, no lookup overrides, and Mesa
// the one EGL vendor installed.
bool driver_warmup_wanted(const driver_warmup_facts& facts);

// The `library_path` of each *.json vendor file in `dirs` (a file that cannot be read or holds no
// such string gives nullopt); missing directories hold none.
std::vector<std::optional<std::string>> egl_vendor_libraries(
    const std::vector<std::filesystem::path>& dirs);

// The facts from the process environment, /dev/dri and the vendor directories.
driver_warmup_facts gather_driver_warmup_facts();

// The warm-up thread; joined when destroyed. The loaded libraries stay for the life of the process,
// as they would once the engine has loaded them.
class driver_warmup {
 public:
  driver_warmup() = default;
  driver_warmup(const driver_warmup&) = delete;
  driver_warmup& operator=(const driver_warmup&) = delete;
  ~driver_warmup();

  // Starts loading Mesa's EGL library and its software driver on a new thread, once (no thread
  // when one cannot be made: the engine loads them itself, as without the warm-up).
  void start();

 private:
  std::thread m_thread;
};

}  // namespace orl::window_shell
