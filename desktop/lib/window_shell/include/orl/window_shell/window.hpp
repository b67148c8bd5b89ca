#pragma once
// The window builder: one native window holding one web view.

#include <functional>
#include <string>
#include <variant>

#include "orl/base/result.hpp"
#include "orl/url/url.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

class application;

// Decides one navigation of a web view: true lets it proceed, false refuses it.
using navigation_hook = std::function<bool(const orl::url::url&)>;

// Where a window's web view starts. Only external URLs (loaded from the network) exist so far.
struct external_url {
  orl::url::url url;
};
using window_url = std::variant<external_url>;

// Handles to a built window; the application owns the window, these are borrowed.
struct built_window {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

class window_builder {
 public:
  // Describes a window of `app` known by `label` whose web view starts at `url`.
  window_builder(application& app, std::string label, window_url url);

  window_builder& title(std::string title);
  // Sets the hook asked for every navigation of the web view, replacing any set before.
  window_builder& navigation_hook(orl::window_shell::navigation_hook hook);

  // Call once. Creates and shows the window (800x600, resizable, decorated, focused on map),
  // creates its web view filling it with the hook attached, and starts the load. Main thread only.
  orl::result<built_window> build();

 private:
  application* m_app;
  std::string m_label;
  window_url m_url;
  std::string m_title;
  orl::window_shell::navigation_hook m_hook;
};

}  // namespace orl::window_shell
