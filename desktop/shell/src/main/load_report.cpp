#include "load_report.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orl/url/url.hpp"

namespace orl::shell {

namespace {

// What the view's handlers know of its loads, owned by the first one (freed with it).
struct load_record {
  // The address of the load under way.
  std::optional<std::string> last_started;
  // The origins (scheme, host and port) of every page committed so far: the engine blocks a port
  // whatever the page, so a port that served one is not blocked.
  std::set<std::string> committed_origins;
};

// The serialized origin of `uri`; none for one without a port to block (an opaque origin).
std::optional<std::string> origin_of(const char* uri) {
  const auto url = orl::url::parse(uri);
  if (!url) return std::nullopt;
  const auto origin = url->get_origin();
  if (origin.is_opaque()) return std::nullopt;
  return origin.serialize();
}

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
  auto& record = *static_cast<load_record*>(data);
  auto& last_started = record.last_started;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    if (uri != nullptr) {
      last_started = uri;
    } else {
      last_started.reset();
    }
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED || uri == nullptr) return;
  if (std::string_view(uri) != "about:blank") {
    if (auto origin = origin_of(uri)) record.committed_origins.insert(std::move(*origin));
    return;
  }
  if (last_started) report_blocked_port(last_started->c_str());
}

// Later ones (2.54 in Debian 13) fail the load with a policy error and would then show their own
// error page: the same report, and the error page is not shown, so the window stays blank there
// too. 2.54 fails a load that its server redirected to a file: URL with that same error, for the
// address the load started with; that port has served a page already, so nothing is reported, and
// the error page (which would blame the port) is not shown: the page that started the load stays.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    return FALSE;
  }
  auto& record = *static_cast<load_record*>(data);
  record.last_started.reset();
  const auto origin = origin_of(failing_uri);
  if (!origin || !record.committed_origins.contains(*origin)) report_blocked_port(failing_uri);
  return TRUE;
}

}  // namespace

void report_refused_ports(WebKitWebView* view) {
  // One record for both handlers; the first connection owns it, and both go with the view.
  auto* record = new load_record;
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), record,
      [](gpointer data, GClosure*) { delete static_cast<load_record*>(data); }, GConnectFlags{});
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), record);
}

}  // namespace orl::shell
