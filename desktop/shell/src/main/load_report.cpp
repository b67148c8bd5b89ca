#include "load_report.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

#include "orl/url/url.hpp"

namespace orl::shell {

namespace {

// The address of the load under way, kept on the view itself (freed with it).
constexpr const char* started_key = "orl-started-uri";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    g_object_set_data_full(G_OBJECT(view), started_key, g_strdup(uri), g_free);
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto* started = static_cast<const char*>(g_object_get_data(G_OBJECT(view), started_key));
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
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace orl::shell
