#pragma once
// Creating the web view of a window.

#include <string>

#include "orl/base/result.hpp"
#include "orl/window_shell/window.hpp"

namespace orl::window_shell {

struct web_view_request {
  GtkWindow* window = nullptr;
  std::string label;
  window_url url;
  orl::window_shell::navigation_hook hook;
};

class web_environment;

// A web view made for a window, and the start URL's load if it is still to be started: then the
// caller starts it (start_pending_load) once the window is shown.
struct created_web_view {
  WebKitWebView* view = nullptr;
  std::string pending_load;
};

// Makes the web view for `request.window` in `env`, packs it so that it fills the window, attaches
// the navigation hook and decides the theme. The load of the start URL is started here when the
// theme's answer is not in yet (the engine's start of the web process inside the load call then
// overlaps the wait for it); otherwise it is left pending. Main thread only.
orl::result<created_web_view> create_web_view(web_environment& env, web_view_request request);

// Starts a pending load of `created` (nothing when there is none), after the window's map request
// has gone out to the display. Main thread only.
void start_pending_load(GtkWindow* window, created_web_view& created);

// Whether a navigation to `uri` may proceed: a URI that does not parse is refused without asking
// the hook; without a hook everything that parses proceeds.
bool navigation_allowed(const char* uri, const orl::window_shell::navigation_hook& hook) noexcept;

}  // namespace orl::window_shell
