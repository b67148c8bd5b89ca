#pragma once
// The window builder: one native window holding one web view.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "orl/app_context/context.hpp"
#include "orl/base/result.hpp"
#include "orl/url/url.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

class web_environment;
class window_table;

// Decides one navigation of a web view: true lets it proceed, false refuses it.
using navigation_hook = std::function<bool(const orl::url::url&)>;

// Where a window's web view starts: a URL of the network or of the app scheme, loaded as it is.
struct window_url {
  orl::url::url url;
};

// Handles to a built window; the application owns the window, these are borrowed.
struct built_window {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

// What a new window needs of the application that will own it.
struct window_parts {
  window_table& windows;                        // where the window is entered under its label
  web_environment& web;                         // where its web view is made
  std::optional<orl::image_view> default_icon;  // constant data of the executable
  std::span<const orl::image_view> icons;       // the same at every size it has (may be empty)
};

class window_builder {
 public:
  // Describes a window known by `label` whose web view starts at `url`.
  window_builder(window_parts parts, std::string label, window_url url);

  window_builder& title(std::string title);
  // Sets the hook asked for every navigation of the web view, replacing any set before.
  window_builder& navigation_hook(orl::window_shell::navigation_hook hook);

  // Call once. Creates the window (800x600, resizable, decorated, focused on map), creates its web
  // view filling it with the hook attached, and starts the load. The window is shown once the
  // light or dark theme is decided: before this returns when the portal's answer is already known,
  // otherwise from the main loop (within five seconds). Main thread only.
  orl::result<built_window> build();

 private:
  window_parts m_parts;
  std::string m_label;
  window_url m_url;
  std::string m_title;
  orl::window_shell::navigation_hook m_hook;
};

}  // namespace orl::window_shell
