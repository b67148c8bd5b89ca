#include "orl/window_shell/driver_warmup.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/renderer.hpp"

namespace orl::window_shell {
namespace fs = std::filesystem;

namespace {

bool variable_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The vendor file's ICD.library_path, the one member GLVND reads from it; a file that is no JSON
// object, or has no such non-empty string, names none.
std::optional<std::string> library_path_in(std::string_view text) {
  const auto file = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!file.is_object()) return std::nullopt;
  const auto icd = file.find("ICD");
  if (icd == file.end() || !icd->is_object()) return std::nullopt;
  const auto path = icd->find("library_path");
  if (path == icd->end() || !path->is_string()) return std::nullopt;
  std::string value = path->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

// The library a vendor file names. Vendor files are a few lines; one that cannot be read, or is
// far too long, names none.
std::optional<std::string> read_vendor_file(const fs::path& path) {
  constexpr std::streamsize limit = 64 * 1024;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(limit) + 1, '\0');
  in.read(text.data(), limit + 1);
  if (in.bad() || in.gcount() > limit) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return library_path_in(text);
}

// Loads `name` (lazily bound, local: the engine's own later load with its flags finds it and
// promotes it as it needs). Returns the handle or nullptr.
void* load(const char* name) {
  return dlopen(name, RTLD_LAZY | RTLD_LOCAL);
}

void load_driver() {
  const auto started = std::chrono::steady_clock::now();
  void* egl = load(mesa_egl_library);
  if (egl == nullptr) return;
  // The driver directory is dri/ beside the EGL library that was found.
  link_map* map = nullptr;
  if (dlinfo(egl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return;
  const fs::path driver = fs::path(map->l_name).parent_path() / "dri" / mesa_software_driver;
  if (load(driver.c_str()) == nullptr) return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  record_diagnostic(diagnostic_level::debug,
                    "GL driver loaded ahead of the engine: " + driver.string() + " (" +
                        std::to_string(took.count()) + " ms)");
  // The handles are not closed: the engine uses these libraries for the life of the process.
}

void warm_up() noexcept {
  pthread_setname_np(pthread_self(), "orl-gl-warmup");
  // Nothing may leave the thread; what did not load, the engine loads itself.
  try {
    load_driver();
  } catch (...) {
  }
}

}  // namespace

std::vector<fs::path> default_egl_vendor_dirs() {
  return {"/etc/glvnd/egl_vendor.d", "/usr/share/glvnd/egl_vendor.d"};
}

bool driver_warmup_wanted(const driver_warmup_facts& facts) {
  if (facts.compositing_disabled || facts.render_node_usable || facts.lookup_overridden) {
    return false;
  }
  if (facts.vendor_libraries.empty()) return false;
  for (const auto& library : facts.vendor_libraries) {
    if (!library || *library != mesa_egl_library) return false;
  }
  return true;
}

std::vector<std::optional<std::string>> egl_vendor_libraries(const std::vector<fs::path>& dirs) {
  std::vector<std::optional<std::string>> found;
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() != ".json") continue;
      found.push_back(read_vendor_file(it->path()));
    }
  }
  return found;
}

driver_warmup_facts gather_driver_warmup_facts() {
  driver_warmup_facts facts;
  facts.compositing_disabled = variable_set("WEBKIT_DISABLE_COMPOSITING_MODE");
  facts.render_node_usable = render_node_usable();
  facts.lookup_overridden = variable_set("__EGL_VENDOR_LIBRARY_FILENAMES") ||
                            variable_set("__EGL_VENDOR_LIBRARY_DIRS") ||
                            variable_set("LIBGL_DRIVERS_PATH");
  if (!facts.compositing_disabled && !facts.render_node_usable && !facts.lookup_overridden) {
    facts.vendor_libraries = egl_vendor_libraries(default_egl_vendor_dirs());
  }
  return facts;
}

void driver_warmup::start() {
  if (m_thread.joinable()) return;
  try {
    m_thread = std::thread(&warm_up);
  } catch (const std::system_error&) {
    // No thread: the engine loads the driver itself when it needs it.
  }
}

driver_warmup::~driver_warmup() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace orl::window_shell
