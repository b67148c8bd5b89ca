#include "load_report.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "orl/url/url.hpp"

namespace orl::shell {

namespace {

// The address of the load under way, owned by the view's handler (freed with it).
using started_uri = std::optional<std::string>;

// A port the engine blocks is never a scheme's default, so the address names it.
void report_blocked_port(const char* uri) {
  const auto url = orl::url::parse(uri);
  if (!url || !url->port()) return;
  std::fprintf(stderr,
               "orlendis-desktop: the web engine refused to load %s, so the window stays blank: "
               "port %u is one it blocks; serve the installation on another port\n",
               uri, static_cast<unsigned>(*url->port()));
  std::fflush(stderr);
}

// WebKitGTK up to 2.50 (Debian 12) refuses a blocked port by committing about:blank in place of
// the address the load started with.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& last_started = *static_cast<started_uri*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    if (uri != nullptr) {
      last_started = uri;
    } else {
      last_started.reset();
    }
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* started = last_started ? last_started->c_str() : nullptr;
  if (started == nullptr || uri == nullptr || std::string_view(uri) != "about:blank") return;
  report_blocked_port(started);
}

// Later ones (2.54 in Debian 13) fail the load with a policy error and would then show their own
// error page: the same report, and the error page is not shown, so the window stays blank there
// too.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    return FALSE;
  }
  static_cast<started_uri*>(data)->reset();
  report_blocked_port(failing_uri);
  return TRUE;
}

}  // namespace

void report_refused_ports(WebKitWebView* view) {
  // One record for both handlers; the first connection owns it, and both go with the view.
  auto* last_started = new started_uri;
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), last_started,
      [](gpointer data, GClosure*) { delete static_cast<started_uri*>(data); }, GConnectFlags{});
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), last_started);
}

}  // namespace orl::shell
