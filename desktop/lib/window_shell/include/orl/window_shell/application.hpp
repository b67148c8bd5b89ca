#pragma once
// The application builder and the running application: GTK start-up, the main loop and its exit
// rule, the windows the application owns by label and the web environment they share.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orl/app_context/context.hpp"
#include "orl/base/result.hpp"
#include "orl/window_shell/appearance.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/web_context.hpp"
#include "orl/window_shell/window.hpp"
#include "orl/window_shell/window_table.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace orl::window_shell {

class application;

// Called once, on the main thread, when the loop reports that the application is ready.
using setup_step = std::function<orl::result<void>(application&)>;

// Describes the application before it runs; made with the window shell's defaults.
class app_builder {
 public:
  // Defaults: the program name is the executable's file name; no setup step. Making the builder
  // also sends the colour-scheme query that the first window will need, so that the portal answers
  // while GTK and the engine start.
  app_builder();

  // Registers the setup step, replacing any registered before.
  app_builder& setup(setup_step step);

  // Runs the application on the calling thread, which becomes GTK's main thread, and returns the
  // loop's exit status once the loop has ended and everything the application owns is released.
  // A setup failure and a failed GTK start take the fatal path (orl::raise_fatal); the error is
  // what kept the window shell from starting otherwise.
  [[nodiscard]] orl::result<int> run(orl::app_context context) &&;

 private:
  std::string m_program_name;
  setup_step m_setup;
  std::unique_ptr<color_scheme_query> m_color_scheme;
};

// The running application: owned by the window shell for the life of the loop.
class application {
 public:
  application(const application&) = delete;
  application& operator=(const application&) = delete;
  ~application();

  GtkApplication* gtk_application() const noexcept { return m_gtk_app.get(); }
  const orl::app_context& context() const noexcept { return m_context; }

  // Describes a window of this application known by `label` whose web view starts at `url`.
  window_builder window(std::string label, window_url url);

  // The window with this label, or nullptr.
  GtkWindow* find_window(std::string_view label) const noexcept;

 private:
  friend class app_builder;
  application(orl::app_context context, setup_step setup, gobject_ptr<GtkApplication> gtk_app,
              std::string bridge_key, std::unique_ptr<color_scheme_query> color_scheme);

  static void on_activate(GtkApplication* app, void* self) noexcept;
  void request_exit(int status) noexcept;

  // Members are released in reverse order: the windows first, then their web environment, the
  // GTK application and last the context they all read.
  orl::app_context m_context;
  setup_step m_setup;
  gobject_ptr<GtkApplication> m_gtk_app;
  web_environment m_web;
  window_table m_windows;
  bool m_setup_done = false;
  int m_exit_status = 0;
  // A failure inside the loop, carried out of it as a value and reported after it.
  std::optional<orl::error> m_setup_error;
  bool m_setup_fatal = false;
  // A window of the manifest that could not be opened: run() returns it.
  std::optional<orl::error> m_start_error;
};

}  // namespace orl::window_shell
