#include "orl/window_shell/downloads.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <system_error>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/xdg/download_name.hpp"

namespace orl::window_shell {
namespace fs = std::filesystem;

namespace {

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, void*) noexcept {
  try {
    const auto base = download_base_dir(orl::xdg::process_environment());
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (!base) {
      record_diagnostic(diagnostic_level::warning, "no directory to save a download into");
      webkit_download_cancel(download);
      return TRUE;
    }
    const auto dest = orl::xdg::download_destination(
        *base, uri != nullptr ? uri : "", suggested != nullptr ? suggested : "",
        [](const fs::path& candidate) {
          std::error_code ec;
          // A dangling link still occupies the name.
          return fs::exists(fs::symlink_status(candidate, ec));
        });
    if (!dest) {
      record_diagnostic(diagnostic_level::warning, dest.error().message);
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, dest->c_str());
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, void*) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

std::optional<fs::path> download_base_dir(const orl::xdg::environment& env) {
  if (auto dir = orl::xdg::user_download_dir(env)) return dir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

void connect_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

}  // namespace orl::window_shell
