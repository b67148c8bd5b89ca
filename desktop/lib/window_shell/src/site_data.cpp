#include "orl/window_shell/site_data.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "orl/window_shell/diagnostics.hpp"

namespace orl::window_shell {
namespace fs = std::filesystem;

namespace {

orl::unexpected os_error(const fs::path& path, int err) {
  return orl::fail(orl::error_kind::io, "failed to create the site-data directory " +
                                            path.string() + ": " + std::strerror(err));
}

// Creates `path` and any missing parents: parents with the usual mode, `path` itself with `mode`.
// The error is the one the operating system gave for `path` (e.g. "Not a directory" when a file
// stands where a parent should be).
orl::result<void> make_dirs(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == ENOENT && path.has_relative_path() && path.parent_path() != path) {
    if (auto parent = make_dirs(path.parent_path(), 0777); !parent) return parent;
    if (::mkdir(path.c_str(), mode) == 0) return {};
    err = errno;
  }
  struct stat st = {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return os_error(path, err);
}

}  // namespace

orl::result<std::optional<fs::path>> prepare_site_data_dir(const orl::xdg::environment& env,
                                                           std::string_view identifier) {
  const auto base = orl::xdg::local_data_dir(env);
  if (!base) {
    record_diagnostic(diagnostic_level::warning,
                      "failed to resolve the app local data directory, the webview falls back to "
                      "its default data directory: " +
                          base.error().message);
    return std::optional<fs::path>{};
  }
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
      identifier == "..") {
    // Without a name of its own the directory would be the shared data directory itself.
    record_diagnostic(diagnostic_level::warning,
                      "the application identifier cannot name a directory; the webview falls back "
                      "to its default data directory");
    return std::optional<fs::path>{};
  }
  const fs::path dir = *base / std::string(identifier);

  // Something already there: a directory (or a link to one) is used as it is.
  struct stat st = {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::optional<fs::path>{dir};
    return os_error(dir, EEXIST);
  }

  if (auto ok = make_dirs(dir, 0700); !ok) return orl::unexpected(ok.error());
  return std::optional<fs::path>{dir};
}

}  // namespace orl::window_shell
