#include "orl/window_shell/window.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/web_view.hpp"
#include "orl/window_shell/window_table.hpp"

namespace orl::window_shell {

namespace {

constexpr int default_width = 800;
constexpr int default_height = 600;

// A pixbuf over straight-alpha RGBA rows of constant data (borrowed), or none when malformed.
gobject_ptr<GdkPixbuf> icon_pixbuf(const orl::image_view& icon) {
  const size_t expected = size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return {};
  const gbytes_ptr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

// Gives `window` the context's icon at every size it has, so that a task switcher or a scaled
// display picks a fitting one instead of scaling the default up; without them, the default alone.
void set_icons(GtkWindow* window, std::span<const orl::image_view> icons,
               const std::optional<orl::image_view>& default_icon) {
  std::vector<orl::image_view> wanted(icons.begin(), icons.end());
  if (wanted.empty() && default_icon) wanted.push_back(*default_icon);
  std::vector<gobject_ptr<GdkPixbuf>> pixbufs;
  for (const auto& icon : wanted) {
    if (auto pixbuf = icon_pixbuf(icon)) pixbufs.push_back(std::move(pixbuf));
  }
  if (pixbufs.size() != wanted.size()) {
    record_diagnostic(diagnostic_level::warning, "a window icon is malformed; left out");
  }
  if (pixbufs.empty()) return;
  GList* list = nullptr;
  for (const auto& pixbuf : pixbufs)
    list = g_list_append(list, pixbuf.get());
  gtk_window_set_icon_list(window, list);  // takes its own references
  g_list_free(list);
}

}  // namespace

window_builder::window_builder(window_parts parts, std::string label, window_url url)
    : m_parts(parts), m_label(std::move(label)), m_url(std::move(url)) {}

window_builder& window_builder::title(std::string title) {
  m_title = std::move(title);
  return *this;
}

window_builder& window_builder::navigation_hook(orl::window_shell::navigation_hook hook) {
  m_hook = std::move(hook);
  return *this;
}

orl::result<built_window> window_builder::build() {
  if (m_parts.windows.find(m_label) != nullptr) {
    return orl::fail(orl::error_kind::invalid_input,
                     "a window with the label \"" + m_label + "\" already exists");
  }
  // GTK's own defaults stand for everything not set here: placed by the window manager, resizable,
  // decorated, neither maximised nor fullscreen, accepts focus and takes it when mapped.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_default_size(window, default_width, default_height);
  gtk_window_set_title(window, m_title.c_str());
  // A window has no icon of its own, so it takes the application's default one.
  set_icons(window, m_parts.icons, m_parts.default_icon);

  if (auto entered = m_parts.windows.adopt(m_label, window); !entered) {
    gtk_widget_destroy(widget);
    return orl::unexpected(std::move(entered.error()));
  }

  auto view = create_web_view(
      m_parts.web, web_view_request{window, m_label, std::move(m_url), std::move(m_hook)});
  if (!view) {
    gtk_widget_destroy(widget);
    return orl::unexpected(std::move(view.error()));
  }
  // The web view shows the window once the theme is decided.
  return built_window{window, *view};
}

}  // namespace orl::window_shell
