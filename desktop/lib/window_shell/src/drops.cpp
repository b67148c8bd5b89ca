#include "orl/window_shell/drops.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <utility>

#include "orl/window_shell/gobject_ptr.hpp"
namespace orl::window_shell {

namespace {

struct drop_state {
  std::function<void(const file_drop&)> on_drop;
  // What the current drag carries, learnt from the data the engine asks for while it moves.
  GdkDragContext* drag = nullptr;
  std::optional<std::vector<std::filesystem::path>> files;
  // Set when the drop came before any data: the shell asked for the URI list itself.
  bool awaiting_drop_data = false;
  int drop_x = 0;
  int drop_y = 0;
};

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// The paths of a URI list when every entry is a local file URI; nothing otherwise.
std::optional<std::vector<std::filesystem::path>> file_paths(GtkSelectionData* data) {
  const glib_ptr<gchar*, &g_strfreev> uris(gtk_selection_data_get_uris(data));
  if (uris == nullptr) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  bool all_files = uris.get()[0] != nullptr;
  for (gchar** u = uris.get(); *u != nullptr && all_files; ++u) {
    const gchars_ptr path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path == nullptr) {
      all_files = false;
    } else {
      paths.emplace_back(path.get());
    }
  }
  if (!all_files) return std::nullopt;
  return paths;
}

void forget(drop_state& s) {
  s.drag = nullptr;
  s.files.reset();
  s.awaiting_drop_data = false;
}

void take(drop_state& s, GdkDragContext* drag, guint time) {
  file_drop drop{*s.files, s.drop_x, s.drop_y};
  gtk_drag_finish(drag, TRUE, FALSE, time);
  forget(s);
  try {
    if (s.on_drop) s.on_drop(drop);
  } catch (...) {
    // The window event has no listener that could fail meaningfully; never unwind into GTK.
  }
}

void on_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                      guint, guint time, void* user) noexcept {
  auto& s = *static_cast<drop_state*>(user);
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  if (s.drag != drag) forget(s);
  s.drag = drag;
  try {
    s.files = file_paths(data);
  } catch (...) {
    s.files.reset();
  }
  if (s.awaiting_drop_data) {
    // Our own request at drop time: the engine never asked, so it must not see the answer.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (s.files) {
      take(s, drag, time);
    } else {
      gtk_drag_finish(drag, FALSE, FALSE, time);
      forget(s);
    }
  }
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                      void* user) noexcept {
  auto& s = *static_cast<drop_state*>(user);
  if (!offers_uri_list(drag)) return FALSE;
  s.drop_x = x;
  s.drop_y = y;
  if (s.drag == drag && s.files) {
    take(s, drag, time);
    return TRUE;
  }
  if (s.drag == drag) return FALSE;  // a URI list that is not all files: the engine's drop
  // No data seen for this drag yet: fetch the list and decide when it arrives.
  s.drag = drag;
  s.awaiting_drop_data = true;
  gtk_drag_get_data(widget, drag, uri_list_atom(), time);
  return TRUE;
}

void free_state(void* data, GClosure*) noexcept {
  delete static_cast<drop_state*>(data);
}

}  // namespace

void connect_file_drops(WebKitWebView* view, std::function<void(const file_drop&)> on_drop) {
  auto* state = new drop_state;
  state->on_drop = std::move(on_drop);
  // Connected before the engine's own handlers, which run last.
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(&on_data_received), state,
                        &free_state, GConnectFlags{});
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), state);
}

}  // namespace orl::window_shell
