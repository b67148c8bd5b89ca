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
  // A port the engine blocks is never a scheme's default, so the address names it.
  const auto url = orl::url::parse(started);
  if (!url || !url->port()) return;
  std::fprintf(stderr,
               "orlendis-desktop: the web engine refused to load %s, so the window stays blank: "
               "port %u is one it blocks; serve the installation on another port\n",
               started, static_cast<unsigned>(*url->port()));
  std::fflush(stderr);
}

}  // namespace

void report_refused_ports(WebKitWebView* view) {
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), new started_uri,
      [](gpointer data, GClosure*) { delete static_cast<started_uri*>(data); }, GConnectFlags{});
}

}  // namespace orl::shell
