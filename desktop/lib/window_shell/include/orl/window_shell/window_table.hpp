#pragma once
// The windows of one application by label, and the exit rule: the last window to leave ends the
// application's loop.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "orl/base/result.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace orl::window_shell {

class window_table {
 public:
  // Windows join `gtk_app` (not owned; it outlives the table); `on_empty` runs when the last one
  // has been destroyed.
  window_table(GtkApplication* gtk_app, std::function<void()> on_empty);
  // Destroys the windows still open (after a setup failure, say) without calling `on_empty`.
  ~window_table();
  window_table(const window_table&) = delete;
  window_table& operator=(const window_table&) = delete;

  // The window with this label, or nullptr.
  GtkWindow* find(std::string_view label) const noexcept;

  // Enters a window under its label and adds it to the GTK application; fails when the label is
  // taken. When the window is destroyed it leaves the table. Main thread only.
  orl::result<void> adopt(std::string label, GtkWindow* window);

 private:
  struct entry;
  static void on_window_destroyed(GtkWindow* window, void* entry) noexcept;
  void forget(const std::string& label) noexcept;

  GtkApplication* m_gtk_app;
  std::function<void()> m_on_empty;
  std::map<std::string, std::unique_ptr<entry>, std::less<>> m_windows;
};

}  // namespace orl::window_shell
