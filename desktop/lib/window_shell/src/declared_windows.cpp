/*
 * Opens the windows listed in the settings, one after another, through a maker function supplied
 * by the caller. Each window's address is resolved against the application's root, the window is
 * built, and its size, decorations and visibility are then applied to the finished GTK window.
 */
#include "orl/window_shell/declared_windows.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "orl/assets/app_request.hpp"

namespace orl::window_shell {

namespace {

// With no text the window opens the root itself. A relative text such as settings.html is resolved
// under the root, while an absolute URL stands on its own.
orl::result<orl::url::url> declared_window_url(const std::optional<std::string>& text) {
  const std::string app_root =
      std::string(orl::assets::app_scheme) + "://" + std::string(orl::assets::app_host) + "/";
  auto base = orl::url::parse(app_root);
  if (!base) return orl::unexpected(std::move(base.error()));
  if (!text) return base;
  return orl::url::parse(*text, &*base);
}

orl::result<void> open_declared_window(const orl::window_settings& declared,
                                       const window_maker& make) {
  auto url = declared_window_url(declared.url);
  if (!url) {
    // The label is added so that the message tells which declared window has the bad address.
    return orl::fail(url.error().kind, "window \"" + declared.label + "\": " + url.error().message);
  }
  auto built = make(declared.label, window_url{*std::move(url)}).title(declared.title).build();
  if (!built) return orl::unexpected(std::move(built.error()));
  GtkWindow* window = built->window;
  // The default size also stands for a window that is not resizable; the resize applies it to the
  // window already shown.
  const int width = static_cast<int>(declared.width);
  const int height = static_cast<int>(declared.height);
  gtk_window_set_resizable(window, declared.resizable);
  gtk_window_set_default_size(window, width, height);
  gtk_window_resize(window, width, height);
  gtk_window_set_decorated(window, declared.decorations);
  if (!declared.visible) gtk_widget_hide(GTK_WIDGET(window));
  return {};
}

}  // namespace

// The first failure ends the loop and is returned; windows opened before it are not closed here.
// An empty list succeeds.
orl::result<void> open_declared_windows(const std::vector<orl::window_settings>& declared,
                                        const window_maker& make) {
  for (const orl::window_settings& settings : declared) {
    if (auto opened = open_declared_window(settings, make); !opened) return opened;
  }
  return {};
}

}  // namespace orl::window_shell
