#pragma once
// Creating the web view of a window.

#include <string>

#include "orl/base/result.hpp"
#include "orl/window_shell/window.hpp"

namespace orl::window_shell {

struct web_view_request {
  GtkWindow* window = nullptr;
  std::string label;  // the window's, which its one web view goes by too
  window_url url;
  orl::window_shell::navigation_hook hook;
};

class web_environment;

// Makes the web view for `request.window` in `env`, packs it so that it fills the window, attaches
// the navigation hook and starts loading the start URL. The view (focused) and the window are shown
// once the desktop's light or dark preference is decided: at once when it already is, otherwise
// from the main loop when the answer arrives or the bound from now passes; until then the load's
// first navigation waits. Main thread only.
orl::result<WebKitWebView*> create_web_view(web_environment& env, web_view_request request);

// Whether a navigation to `uri` may proceed: a URI that does not parse is refused without asking
// the hook; without a hook everything that parses proceeds.
bool navigation_allowed(const char* uri, const orl::window_shell::navigation_hook& hook) noexcept;

}  // namespace orl::window_shell
