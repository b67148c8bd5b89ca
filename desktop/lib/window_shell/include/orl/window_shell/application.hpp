#pragma once
// The application builder and the running application: GTK start-up, the main loop and its exit
// rule, the windows the application owns by label and the web environment they share.

#include <functional>
#include <memory>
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
  // Defaults: the program name is the executable's file name, and so is the application's name;
  // no setup step. Making the builder also sends the colour-scheme query that the first window
  // will need, so that the portal answers while GTK and the engine start.
  app_builder();

  // Registers the setup step, replacing any registered before.
  app_builder& setup(setup_step step);

  // The application's name in the report of a failure to start other than GTK's or the setup
  // step's: "failed to run " + name + ": " + what failed.
  app_builder& name(std::string name);

  // Runs the application on the calling thread, which becomes GTK's main thread, and returns the
  // loop's exit status once the loop has ended and everything the application owns is released.
  // Every failure to start comes back as the fatal failure to report (orl::raise_fatal: message,
  // place and, when asked, the call stack), made once everything is released too:
  //   "Failed to initialize gtk backend!: " + why, when GTK or the application object fails;
  //   "Failed to setup app: error encountered during setup hook: " + the setup step's error, or the
  //   fatal failure the step threw (orl::throw_fatal) as it is;
  //   "failed to run " + name + ": " + what else kept the window shell from starting.
  [[nodiscard]] orl::result<int> run(orl::app_context context) &&;

 private:
  std::string m_program_name;
  std::string m_name;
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
              std::string name);

  static void on_activate(GtkApplication* app, void* self) noexcept;
  void request_exit(int status) noexcept;
  // Ends the loop with `failure` for run() to return.
  void fail_start(orl::error failure) noexcept;

  // Members are released in reverse order: the windows first, then their web environment, the
  // GTK application and last the context they all read.
  orl::app_context m_context;
  setup_step m_setup;
  gobject_ptr<GtkApplication> m_gtk_app;
  std::string m_name;
  std::unique_ptr<web_environment> m_web;
  window_table m_windows;
  bool m_setup_done = false;
  int m_exit_status = 0;
  // What ended the loop when the application did not start, carried out of it as a value.
  std::optional<orl::error> m_failure;
};

}  // namespace orl::window_shell
