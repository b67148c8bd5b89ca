/*
 * Keeps the open windows by label, with a reference to each, and runs a callback once the last is
 * gone. A window enters through adopt, and its GTK "destroy" signal leads through
 * on_window_destroyed to forget, which drops the entry. The table's destructor closes windows
 * without that path, so the callback stays silent then.
 */
#include "orl/window_shell/window_table.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace orl::window_shell {

// The signal handler holds this entry's address, so it lives on the heap and stays put when the
// map changes.
struct window_table::entry {
  window_table* owner = nullptr;
  std::string label;
  gobject_ptr<GtkWindow> window;
  gulong destroy_handler = 0;
};

window_table::window_table(GtkApplication* gtk_app, std::function<void()> on_empty)
    : m_gtk_app(gtk_app), m_on_empty(std::move(on_empty)) {}

window_table::~window_table() {
  auto windows = std::move(m_windows);
  m_windows.clear();
  for (auto& [label, open] : windows) {
    // Disconnecting first keeps the handler from reaching a table that is being torn down.
    g_signal_handler_disconnect(open->window.get(), open->destroy_handler);
    gtk_widget_destroy(GTK_WIDGET(open->window.get()));
  }
}

GtkWindow* window_table::find(std::string_view label) const noexcept {
  const auto found = m_windows.find(label);
  return found == m_windows.end() ? nullptr : found->second->window.get();
}

orl::result<void> window_table::adopt(std::string label, GtkWindow* window) {
  // Checked before anything is changed, so a duplicate label leaves the window untouched and still
  // the caller's to destroy.
  if (m_windows.find(label) != m_windows.end()) {
    return orl::fail(orl::error_kind::invalid_input,
                     "a window with the label \"" + label + "\" already exists");
  }
  auto added = std::make_unique<entry>();
  added->owner = this;
  added->label = label;
  added->window = gobject_ptr<GtkWindow>::share(window);
  gtk_application_add_window(m_gtk_app, window);
  added->destroy_handler = g_signal_connect(
      window, "destroy", G_CALLBACK(&window_table::on_window_destroyed), added.get());
  m_windows.emplace(std::move(label), std::move(added));
  return {};
}

void window_table::on_window_destroyed(GtkWindow*, void* data) noexcept {
  auto* destroyed = static_cast<entry*>(data);
  // Copy: forgetting the window frees the entry that holds the label.
  const std::string label = destroyed->label;
  destroyed->owner->forget(label);
}

void window_table::forget(const std::string& label) noexcept {
  const auto found = m_windows.find(label);
  if (found == m_windows.end()) return;
  // Taken out of the map so the window and handler id outlive the erase.
  auto gone = std::move(found->second);
  m_windows.erase(found);
  g_signal_handler_disconnect(gone->window.get(), gone->destroy_handler);
  gone.reset();
  // Runs last, with the map already updated: closing one of two windows does nothing here, closing
  // the second calls it.
  if (m_windows.empty() && m_on_empty) m_on_empty();
}

}  // namespace orl::window_shell
