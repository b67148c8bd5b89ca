#include "orl/window_shell/web_context.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "orl/page_bridge/protocol.hpp"
#include "orl/window_shell/app_scheme.hpp"
#include "orl/window_shell/containment.hpp"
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
  // A page cannot grow its web process past a bound set by the machine's memory: the engine ends
  // the process instead (and the view recovers as from any ended web process).
  const memory_settings_ptr memory =
      web_process_memory_settings(web_process_memory_limit_mib(machine_memory_bytes()));
  if (!dir) {
    // No site-data directory: the engine's own default locations and cookie handling.
    return gobject_ptr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory.get(), nullptr)));
  }
  const std::string base = utf8_path(*dir);
  auto manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", base.c_str(), nullptr));
  const std::string cookies = utf8_path(*dir / "cookies");
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  return gobject_ptr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", memory.get(), nullptr)));
}

}  // namespace

web_settings web_settings_of(const orl::app_context& context) {
  return web_settings{context.manifest.identifier, context.asset_bundle,
                      context.manifest.security.extra_headers};
}

orl::result<std::unique_ptr<web_environment>> web_environment::create(
    const orl::app_context& context) {
  // The page bridge's key, drawn once per process before any page can ask for it.
  auto bridge_key = page_bridge::draw_invocation_key();
  if (!bridge_key) return orl::unexpected(std::move(bridge_key.error()));
  auto env = std::make_unique<web_environment>(
      web_settings_of(context),
      std::make_shared<bridge_state>(*std::move(bridge_key), access_decision(context)));
  if (env->m_settings.assets != nullptr) {
    env->add_scheme(
        app_scheme_handler(*env->m_settings.assets, env->m_settings.extra_headers, env->m_pool));
  }
  env->add_scheme(bridge_scheme_handler(env->m_bridge));
  // The sandbox check runs the launcher once; it goes on beside the first window's making.
  try {
    env->m_contexts.expect_sandbox_check(std::async(std::launch::async, &sandbox_available));
  } catch (const std::system_error&) {
    // No thread: the first context checks for itself.
  }
  return env;
}

web_environment::web_environment(web_settings settings, std::shared_ptr<bridge_state> bridge)
    : m_settings(std::move(settings)), m_bridge(std::move(bridge)) {}

void web_environment::follow_color_scheme() {
  if (m_listener) return;
  m_listener = color_scheme_listener::start(
      [](color_scheme scheme) {
        apply_color_scheme(scheme);
        // The windows' theme-changed event: nothing in this shell listens to it.
        record_diagnostic(diagnostic_level::debug, scheme == color_scheme::dark
                                                       ? "theme changed: dark"
                                                       : "theme changed: light");
      },
      [](const orl::error& failure) {
        record_diagnostic(diagnostic_level::warning,
                          "Unable to receive theme changed events: " + failure.message);
      });
}

void web_environment::add_scheme(std::unique_ptr<scheme_handler> handler) {
  m_schemes.push_back(std::move(handler));
}

void web_environment::register_schemes(web_context_entry& entry, const window_url& view_start) {
  for (const auto& handler : m_schemes) {
    if (entry.schemes.insert(std::string(handler->scheme())).second) {
      handler->register_on(entry.context.get(), view_start);
    }
  }
}

void web_environment::warm_up_driver() {
  if (m_driver_warmup_tried) return;
  m_driver_warmup_tried = true;
  if (driver_warmup_wanted(gather_driver_warmup_facts())) m_driver_warmup.start();
}

web_context_entry& web_context_table::enter(const std::optional<fs::path>& site_data_dir,
                                            bool automation_requested) {
  auto found = m_entries.find(site_data_dir);
  if (found == m_entries.end()) {
    const bool first = m_entries.empty();
    web_context_entry entry;
    entry.context = make_context(site_data_dir);
    if (first) {
      // Decided once, before any web process exists: where the sandbox cannot start, the engine
      // would end the whole program at the first page instead.
      auto available = m_sandbox_check.valid() ? m_sandbox_check.get() : sandbox_available();
      m_sandboxed = available.has_value();
      if (!available) {
        const std::string line = sandbox_off_line(available.error().message);
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
    // Web processes get their own mount, PID, network, IPC and host-name namespaces and see the
    // system's files read-only, nothing of the user's: the network process, outside the sandbox,
    // keeps the cookies, site data and downloads.
    webkit_web_context_set_sandbox_enabled(entry.context.get(), m_sandboxed ? TRUE : FALSE);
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
