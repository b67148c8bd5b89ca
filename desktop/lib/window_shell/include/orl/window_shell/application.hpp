#pragma once
// The application builder and the running application: GTK start-up, the main loop and its exit
// rule, and the windows the application owns by label.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "orl/app_context/context.hpp"
#include "orl/base/result.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace orl::window_shell {

class application;

// Called once, on the main thread, when the loop reports that the application is ready.
using setup_step = std::function<orl::result<void>(application&)>;

// Describes the application before it runs; made with the window shell's defaults.
class app_builder {
 public:
  // Defaults: the program name is the executable's file name; no setup step.
  app_builder();

  // Registers the setup step, replacing any registered before.
  app_builder& setup(setup_step step);

  // Runs the application on the calling thread, which becomes GTK's main thread. On success it does
  // not return: the process exits with the loop's status once the loop has ended and everything the
  // application owns is released. A setup failure and a failed GTK start take the fatal path
  // (orl::raise_fatal). It returns only the error that kept the window shell from starting.
  [[nodiscard]] orl::error run(orl::app_context context) &&;

 private:
  std::string m_program_name;
  setup_step m_setup;
};

// The running application: owned by the window shell for the life of the loop.
class application {
 public:
  application(const application&) = delete;
  application& operator=(const application&) = delete;
  ~application();

  GtkApplication* gtk_application() const noexcept { return m_gtk_app.get(); }
  const orl::app_context& context() const noexcept { return m_context; }

  // The window with this label, or nullptr.
  GtkWindow* find_window(std::string_view label) const noexcept;

  // Enters a window under its label and adds it to the GTK application; fails when the label is
  // taken. When the window is destroyed it leaves the table; the last one to leave raises the
  // exit request.
  orl::result<void> adopt_window(std::string label, GtkWindow* window);

  // Per-application state of a window-shell part (a table of web contexts, say): made with T's
  // default constructor on first use, released with the application after its windows and before
  // the context. Main thread only.
  template <class T>
  T& state() {
    auto& slot = m_states[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

 private:
  friend class app_builder;
  application(orl::app_context context, setup_step setup, gobject_ptr<GtkApplication> gtk_app);

  struct window_entry;
  static void on_activate(GtkApplication* app, void* self) noexcept;
  static void on_window_destroyed(GtkWindow* window, void* entry) noexcept;
  void forget_window(const std::string& label) noexcept;
  void request_exit(int status) noexcept;

  orl::app_context m_context;
  setup_step m_setup;
  gobject_ptr<GtkApplication> m_gtk_app;
  std::map<std::string, std::unique_ptr<window_entry>, std::less<>> m_windows;
  std::map<std::type_index, std::shared_ptr<void>> m_states;
  bool m_setup_done = false;
  int m_exit_status = 0;
  // A failure inside the loop, carried out of it as a value and reported after it.
  std::optional<orl::error> m_setup_error;
  bool m_setup_fatal = false;
  // A window of the manifest that could not be opened: run() returns it.
  std::optional<orl::error> m_start_error;
};

}  // namespace orl::window_shell
