#include "orl/window_shell/web_context.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "orl/page_bridge/protocol.hpp"
#include "orl/window_shell/application.hpp"
#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/downloads.hpp"
#include "orl/window_shell/settings.hpp"

#include "orl/app_context/access.hpp"

namespace orl::window_shell {
namespace fs = std::filesystem;

namespace {

// The engine wants UTF-8; a path that is not valid UTF-8 gets replacement characters.
std::string utf8_path(const fs::path& path) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(path.c_str(), -1), &g_free);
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

constexpr const char* environment_key = "orlendis-web-environment";
// Every page request ends in the command access decision. The shell registers no command of its
// own, so nothing that passes the tables has native code to run either.
command_decision make_access_decision(const orl::app_context& context) {
  auto lock = std::make_shared<std::mutex>();
  return [&context, lock](const command_request& request) -> orl::result<std::string> {
    const std::lock_guard<std::mutex> guard(*lock);
    const orl::command_request asked{
        request.command, orl::is_local_page(request.page_url, context.manifest.build.frontend_dir),
        request.window_label, request.web_view_label, request.page_url};
    const auto decision = orl::decide_command_access(context.access, asked, {});
    switch (decision.route) {
      case orl::access_route::refused:
        return orl::fail(orl::error_kind::invalid_input, decision.message);
      case orl::access_route::channel_data:
        return std::string("null");  // the bridge keeps no channel data
      case orl::access_route::builtin_command:
      case orl::access_route::application_command:
        break;
    }
    return orl::fail(orl::error_kind::invalid_input, "Command " + request.command + " not found");
  };
}

void free_environment(void* data) noexcept {
  delete static_cast<web_environment*>(data);
}

}  // namespace

orl::result<web_environment*> web_environment::of(application& app) {
  GObject* owner = G_OBJECT(app.gtk_application());
  if (auto* found = static_cast<web_environment*>(g_object_get_data(owner, environment_key))) {
    return found;
  }
  auto key = page_bridge::draw_invocation_key();
  if (!key) return orl::unexpected(key.error());
  auto state = std::make_shared<bridge_state>(std::move(*key), make_access_decision(app.context()));
  // A context built without the manifest (the start-up's interim stand-in) carries no identifier;
  // the application's own one is used then.
  std::string identifier = app.context().manifest.identifier;
  if (identifier.empty()) identifier = "com.orlendis.desktop";
  auto* env = new web_environment(std::move(identifier), std::move(state));

  g_object_set_data_full(owner, environment_key, env, &free_environment);
  return env;
}

web_environment::web_environment(std::string identifier, std::shared_ptr<bridge_state> bridge)
    : m_bridge(std::move(bridge)), m_identifier(std::move(identifier)) {}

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
                                            std::string label, bool automation_requested) {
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
  found->second.labels.push_back(std::move(label));
  return found->second;
}

}  // namespace orl::window_shell
