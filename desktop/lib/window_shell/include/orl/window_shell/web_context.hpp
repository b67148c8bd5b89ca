#pragma once
// The web context table: one engine web context per site-data directory (or per its absence), made
// with the first web view that needs it and kept for the life of the process.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <memory>
#include <mutex>

#include "orl/base/result.hpp"
#include "orl/window_shell/appearance.hpp"
#include "orl/window_shell/bridge.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/task_pool.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orl::window_shell {

struct web_context_entry {
  gobject_ptr<WebKitWebContext> context;
  std::vector<std::string> labels;  // the web views using this context
  std::set<std::string> schemes;    // custom URI schemes already registered on it
  bool automation = false;          // automation was allowed on this context
};

class web_context_table {
 public:
  // The entry for `site_data_dir`, made on first use: a website data manager with its base data
  // and cache directories there, persistent text cookies in "cookies", automation allowed only
  // when requested and this is the first context of the table, and the download handler. The
  // label joins the entry's list. Main thread only.
  web_context_entry& enter(const std::optional<std::filesystem::path>& site_data_dir,
                           std::string label, bool automation_requested);

  bool empty() const noexcept { return m_entries.empty(); }

 private:
  std::map<std::optional<std::filesystem::path>, web_context_entry> m_entries;
};

class application;

// The web view environment of one running application: its context table, the page bridge and
// the light/dark listener. Made with the first web view and kept until the application ends.
class web_environment {
 public:
  // The application's environment, made on first use (which draws the invocation key). Main
  // thread only.
  static orl::result<web_environment*> of(application& app);

  web_context_table& contexts() noexcept { return m_contexts; }
  // The background pool that serves the app scheme's lookups.
  task_pool& pool() noexcept { return m_pool; }
  const std::shared_ptr<bridge_state>& bridge() const noexcept { return m_bridge; }
  // The application identifier that names the site-data directory.
  const std::string& identifier() const noexcept { return m_identifier; }

  // Starts following the desktop's colour scheme, once. A failed subscription is recorded and
  // ignored; a thread that cannot start is the error "failed to spawn thread".
  orl::result<void> follow_color_scheme();

 private:
  web_environment(std::string identifier, std::shared_ptr<bridge_state> bridge);

  // Declared first so that it outlives the contexts whose scheme handlers use it.
  task_pool m_pool;
  web_context_table m_contexts;
  std::shared_ptr<bridge_state> m_bridge;
  std::string m_identifier;
  bool m_following = false;
  std::unique_ptr<color_scheme_listener> m_listener;
};

}  // namespace orl::window_shell
