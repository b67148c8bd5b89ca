#pragma once
// The page bridge: injected page scripts, the native message channel and the bridge scheme. Every
// request ends in the command access decision; no native command code runs for any of them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "orl/app_context/context.hpp"
#include "orl/base/result.hpp"
#include "orl/page_bridge/unanswered.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/scheme_handler.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace orl::window_shell {

// One native-command request as the access decision sees it.
struct command_request {
  std::string command;
  std::string window_label;
  std::string web_view_label;
  std::string page_url;  // the URL of the page as the engine knows it, never as the page claims
  std::string payload;   // JSON arguments
};

// The answer to a request: a JSON value, or the rejection text the page's promise gets.
using command_decision = std::function<orl::result<std::string>(const command_request&)>;

// Every page request ends in the command access decision over `context`'s tables (`context` must
// outlive the decision). The shell registers no command of its own, so nothing that passes the
// tables has native code to run either.
command_decision access_decision(const orl::app_context& context);

// The labels a web view's requests are asked with: its window's and its own.
struct view_labels {
  std::string window;
  std::string web_view;

  // A window holds one web view, which goes by the window's label.
  static view_labels of_window_view(const std::string& window_label) {
    return {window_label, window_label};
  }
};

// The page bridge of one web environment, shared by its web views and contexts (the environment
// owns it; a request being answered may keep it a little longer).
class bridge_state {
 public:
  // `key`: the invocation key drawn once per process.
  bridge_state(std::string key, command_decision decide);
  ~bridge_state();
  bridge_state(const bridge_state&) = delete;
  bridge_state& operator=(const bridge_state&) = delete;

  const std::string& key() const noexcept { return m_key; }
  const command_decision& decide() const noexcept { return m_decide; }

  // A request of `page` with a wrong key: left unanswered, within the bounds of
  // page_bridge::unanswered_requests (`give_up` answers it with a failure once it is pushed out),
  // and written to standard error once per burst. Main thread only.
  void drop_wrong_key(std::uint64_t page, std::function<void()> give_up);
  // The page navigated, reloaded or closed: nothing it sent stays held.
  void release_page(std::uint64_t page) { m_unanswered.release_page(page); }

  // Enters `view` with its labels; it leaves when it is destroyed, and what its pages sent is let
  // go when it commits a new load (navigation, reload) or is destroyed. Main thread only.
  void enter_view(WebKitWebView* view, view_labels labels);
  // The labels of `view`; empty ones for a view never entered.
  view_labels labels_of(WebKitWebView* view) const;

 private:
  static void on_view_destroyed(WebKitWebView* view, void* state) noexcept;
  static void on_load_changed(WebKitWebView* view, int event, void* state) noexcept;
  static int on_burst_end(void* self) noexcept;

  std::string m_key;
  command_decision m_decide;
  page_bridge::unanswered_requests m_unanswered;
  page_bridge::burst_counter m_burst;
  unsigned m_burst_timer = 0;  // the main-loop source that ends the open burst
  std::map<WebKitWebView*, view_labels> m_views;
};

// The injected script with the key in place.
std::string bridge_script(const std::string& key);

// Registers the native message channel of `view` on its content manager.
void register_bridge_channel(WebKitUserContentManager* manager, WebKitWebView* view,
                             std::shared_ptr<bridge_state> state);

// Adds the bridge's user scripts (document start, top-level document only).
void add_bridge_scripts(WebKitUserContentManager* manager, const bridge_state& state);

// Registers the bridge scheme on `context` and marks it secure and CORS-enabled.
void register_bridge_scheme(WebKitWebContext* context, std::shared_ptr<bridge_state> state);

// The bridge scheme as a handler of the web environment.
std::unique_ptr<scheme_handler> bridge_scheme_handler(std::shared_ptr<bridge_state> state);

}  // namespace orl::window_shell
