#pragma once
// Remote automation (WebDriver): off unless the environment switch holds exactly "true".

#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

inline constexpr const char* automation_switch = "ORLENDIS_AUTOMATION";

// Whether the switch's value asks for automation (exactly "true"; nullptr when unset).
constexpr bool automation_value_requested(const char* value) noexcept {
  return value != nullptr && std::string_view(value) == "true";
}

// Reads the switch from the process environment.
bool automation_requested() noexcept;

// Answers automation sessions on `context` with `view`: each session's request for a browsing
// context gets this view. `view` must outlive the handler (it is the window's one view).
void serve_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace orl::window_shell
