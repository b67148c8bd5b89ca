#pragma once
// The web context table: one engine web context per site-data directory (or per its absence), made
// with the first web view that needs it and kept for the life of the process.

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orl/app_context/context.hpp"
#include "orl/assets/bundle.hpp"
#include "orl/base/result.hpp"
#include "orl/window_shell/appearance.hpp"
#include "orl/window_shell/bridge.hpp"
#include "orl/window_shell/driver_warmup.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/scheme_handler.hpp"
#include "orl/window_shell/task_pool.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orl::window_shell {

struct web_context_entry {
  gobject_ptr<WebKitWebContext> context;
  std::set<std::string> schemes;  // custom URI schemes already registered on it
  bool automation = false;        // automation was allowed on this context
};

class web_context_table {
 public:
  // The entry for `site_data_dir`, made on first use: a website data manager with its base data
  // and cache directories there, persistent text cookies in "cookies", automation allowed only
  // when requested and this is the first context of the table, the download handler, the web
  // process memory limit, and the engine's sandbox where it can start (where it cannot, the first
  // context writes one line saying so). Main thread only.
  web_context_entry& enter(const std::optional<std::filesystem::path>& site_data_dir,
                           bool automation_requested);

  bool empty() const noexcept { return m_entries.empty(); }
  // Whether the contexts run their web processes in the engine's sandbox (decided with the first).
  bool sandboxed() const noexcept { return m_sandboxed; }

  // The sandbox check started ahead of the first context (it runs the launcher once, which takes
  // milliseconds); the first context takes its outcome instead of checking itself.
  void expect_sandbox_check(std::future<orl::result<void>> check) noexcept {
    m_sandbox_check = std::move(check);
  }

 private:
  std::map<std::optional<std::filesystem::path>, web_context_entry> m_entries;
  bool m_sandboxed = false;
  std::future<orl::result<void>> m_sandbox_check;
};

// What the web views read of the application context.
struct web_settings {
  std::string identifier;                       // names the site-data directory
  const orl::assets::bundle* assets = nullptr;  // served on the app scheme when set
  std::optional<std::map<std::string, std::string>> extra_headers;  // on every app-scheme answer
};

// The web settings of `context`; the bundle stays the context's.
web_settings web_settings_of(const orl::app_context& context);

// The web view environment of one running application: its context table, the page bridge, the
// app scheme's task pool and the light/dark listener. The application owns it for the life of
// its loop; every web view of the application is made in it.
class web_environment {
 public:
  // The environment of the application that owns `context` (which must outlive it): its web
  // settings, the page bridge with a freshly drawn invocation key and the command access decision
  // over the context's tables, its schemes (the app scheme over the context's bundle when it has
  // one, then the bridge scheme), and the sandbox check started on a thread of its own (the first
  // web context takes its outcome). Fails when the random source cannot be read. Main thread,
  // after GTK has started (nothing changes the environment the check reads any more).
  static orl::result<std::unique_ptr<web_environment>> create(const orl::app_context& context);

  web_environment(web_settings settings, std::shared_ptr<bridge_state> bridge);
  web_environment(const web_environment&) = delete;
  web_environment& operator=(const web_environment&) = delete;

  const web_settings& settings() const noexcept { return m_settings; }
  web_context_table& contexts() noexcept { return m_contexts; }
  // The background pool that serves the app scheme's lookups.
  task_pool& pool() noexcept { return m_pool; }
  const std::shared_ptr<bridge_state>& bridge() const noexcept { return m_bridge; }

  // Adds a custom URI scheme, registered on every context from the next web view on.
  void add_scheme(std::unique_ptr<scheme_handler> handler);
  // Registers on `entry`'s context the schemes not registered there yet, for a web view that
  // starts at `view_start`. Main thread only.
  void register_schemes(web_context_entry& entry, const window_url& view_start);

  // Starts following the desktop's colour scheme, once. A bus that cannot be reached is recorded
  // and leaves the shell without live changes.
  void follow_color_scheme();

  // The colour-scheme query sent before the application started, kept for the first window.
  void keep_color_scheme_query(std::unique_ptr<color_scheme_query> query) noexcept {
    m_scheme_query = std::move(query);
  }
  // That query, once (nullptr afterwards).
  std::unique_ptr<color_scheme_query> take_color_scheme_query() noexcept {
    return std::move(m_scheme_query);
  }

  // Call right before a web view's first load: the first call starts loading the GL driver that
  // the load will set up, where that driver is known (see driver_warmup.hpp); later calls do
  // nothing.
  void warm_up_driver();

 private:
  web_settings m_settings;
  // Declared before the contexts so that they outlive the contexts whose scheme answers use them.
  task_pool m_pool;
  std::vector<std::unique_ptr<scheme_handler>> m_schemes;
  web_context_table m_contexts;
  std::shared_ptr<bridge_state> m_bridge;
  std::unique_ptr<color_scheme_listener> m_listener;
  std::unique_ptr<color_scheme_query> m_scheme_query;
  bool m_driver_warmup_tried = false;
  driver_warmup m_driver_warmup;
};

}  // namespace orl::window_shell
