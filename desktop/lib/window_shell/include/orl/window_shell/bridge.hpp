#pragma once
// The page bridge: injected page scripts, the native message channel and the bridge scheme. Every
// request ends in the command access decision; no native command code runs for any of them.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "orl/base/result.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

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

// Process-wide bridge state, shared by every web view and context.
class bridge_state {
 public:
  // `key`: the invocation key drawn once per process.
  bridge_state(std::string key, command_decision decide);

  const std::string& key() const noexcept { return m_key; }
  const command_decision& decide() const noexcept { return m_decide; }

  // Keeps a dropped request unanswered: its reference is held, never finished.
  void hold_unanswered(gobject_ptr<GObject> request);

 private:
  std::string m_key;
  command_decision m_decide;
  std::deque<gobject_ptr<GObject>> m_unanswered;
};

// The injected script with the key in place.
std::string bridge_script(const std::string& key);

// Marks a web view with the labels the access decision is asked with.
void set_bridge_labels(WebKitWebView* view, const std::string& window_label,
                       const std::string& web_view_label);

// Registers the native message channel of `view` on its content manager.
void register_bridge_channel(WebKitUserContentManager* manager, WebKitWebView* view,
                             std::shared_ptr<bridge_state> state);

// Adds the bridge's user scripts (document start, top-level document only).
void add_bridge_scripts(WebKitUserContentManager* manager, const bridge_state& state);

// Registers the bridge scheme on `context` and marks it secure and CORS-enabled.
void register_bridge_scheme(WebKitWebContext* context, std::shared_ptr<bridge_state> state);

}  // namespace orl::window_shell
