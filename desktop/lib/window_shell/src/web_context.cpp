#include "orl/window_shell/web_context.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/downloads.hpp"
#include "orl/window_shell/settings.hpp"

namespace orl::window_shell {
namespace fs = std::filesystem;

namespace {

// The engine wants UTF-8; a path that is not valid UTF-8 gets replacement characters.
std::string utf8_path(const fs::path& path) {
  const gchars_ptr valid(g_utf8_make_valid(path.c_str(), -1));
  return valid.get();
}

gobject_ptr<WebKitWebContext> make_context(const std::optional<fs::path>& dir) {
  if (!dir) {
    // No site-data directory: the engine's own default locations and cookie handling.
    return gobject_ptr<WebKitWebContext>::adopt(webkit_web_context_new());
  }
  const std::string base = utf8_path(*dir);
  auto manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", base.c_str(), nullptr));
  const std::string cookies = utf8_path(*dir / "cookies");
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  return gobject_ptr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
}

}  // namespace

web_settings web_settings_of(const orl::app_context& context) {
  return web_settings{context.manifest.identifier, context.asset_bundle,
                      context.manifest.security.extra_headers};
}

web_environment::web_environment(web_settings settings, std::shared_ptr<bridge_state> bridge)
    : m_settings(std::move(settings)), m_bridge(std::move(bridge)) {}

orl::result<void> web_environment::follow_color_scheme() {
  if (m_following) return {};
  m_following = true;
  auto listener = color_scheme_listener::start(g_main_context_default(), [](color_scheme scheme) {
    apply_color_scheme(scheme);
    // The windows' theme-changed event: nothing in this shell listens to it.
    record_diagnostic(diagnostic_level::debug, scheme == color_scheme::dark
                                                   ? "theme changed: dark"
                                                   : "theme changed: light");
  });
  if (!listener) {
    if (listener.error().kind == orl::error_kind::system) return orl::unexpected(listener.error());
    record_diagnostic(diagnostic_level::warning,
                      "Unable to receive theme changed events: " + listener.error().message);
    return {};
  }
  m_listener = std::move(*listener);
  return {};
}

web_context_entry& web_context_table::enter(const std::optional<fs::path>& site_data_dir,
                                            bool automation_requested) {
  auto found = m_entries.find(site_data_dir);
  if (found == m_entries.end()) {
    const bool first = m_entries.empty();
    web_context_entry entry;
    entry.context = make_context(site_data_dir);
    // A new context disallows automation; only the first one may allow it.
    webkit_web_context_set_automation_allowed(entry.context.get(), FALSE);
    if (automation_requested && first) {
      webkit_web_context_set_automation_allowed(entry.context.get(), TRUE);
      entry.automation = true;
    }
    apply_context_settings(entry.context.get());
    connect_downloads(entry.context.get());
    found = m_entries.emplace(site_data_dir, std::move(entry)).first;
  }
  return found->second;
}

}  // namespace orl::window_shell
