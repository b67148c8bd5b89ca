#include "orl/window_shell/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orl/base/fatal.hpp"
#include "orl/page_bridge/protocol.hpp"
#include "orl/window_shell/bridge.hpp"
#include "orl/window_shell/containment.hpp"
#include "orl/window_shell/declared_windows.hpp"
#include "orl/window_shell/diagnostics.hpp"

namespace orl::window_shell {

namespace {

// The executable's file name, so that the window class matches the installed program whatever
// argv[0] says.
std::string executable_name() {
  std::string buffer(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length > 0 && static_cast<size_t>(length) < buffer.size()) {
    buffer.resize(static_cast<size_t>(length));
    const size_t slash = buffer.rfind('/');
    if (slash != std::string::npos && slash + 1 < buffer.size()) return buffer.substr(slash + 1);
  }
  return program_invocation_short_name;
}

// The calling thread's hold on the default main context, released on every way out of run().
struct main_context_hold {
  main_context_hold() = default;
  main_context_hold(const main_context_hold&) = delete;
  main_context_hold& operator=(const main_context_hold&) = delete;
  ~main_context_hold() { g_main_context_release(nullptr); }
};

}  // namespace

app_builder::app_builder()
    : m_program_name(executable_name()), m_color_scheme(color_scheme_query::send()) {}

app_builder& app_builder::setup(setup_step step) {
  m_setup = std::move(step);
  return *this;
}

orl::result<int> app_builder::run(orl::app_context context) && {
  // The loop must run on this thread; a default main context owned elsewhere means another thread
  // already runs GTK.
  if (!g_main_context_acquire(nullptr)) {
    return orl::fail(orl::error_kind::engine, "the main loop is already owned by another thread");
  }
  const main_context_hold hold;

  // GTK sees the program name and nothing else: no command-line option reaches it.
  std::string program = m_program_name;
  std::vector<char*> gtk_argv{program.data(), nullptr};
  int gtk_argc = 1;
  char** gtk_argv_ptr = gtk_argv.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv_ptr)) {
    orl::raise_fatal("Failed to initialize gtk backend!: Failed to initialize GTK");
  }

  // No application ID unless the manifest asks for the identifier as one: without an ID every
  // start is an independent instance with its own window.
  // (G_APPLICATION_DEFAULT_FLAGS is the non-deprecated spelling of G_APPLICATION_FLAGS_NONE.)
  const std::optional<std::string> app_id =
      context.manifest.app.gtk_app_id_from_identifier
          ? std::optional<std::string>(context.manifest.identifier)
          : std::nullopt;
  if (app_id && !g_application_id_is_valid(app_id->c_str())) {
    orl::raise_fatal("Failed to initialize gtk backend!: \"" + *app_id +
                     "\" is not a valid application ID");
  }
  auto gtk_app = gobject_ptr<GtkApplication>::adopt(
      gtk_application_new(app_id ? app_id->c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
  if (!gtk_app) {
    orl::raise_fatal("Failed to initialize gtk backend!: the GTK application object was not made");
  }
  {
    GError* raw_error = nullptr;
    const bool registered =
        g_application_register(G_APPLICATION(gtk_app.get()), nullptr, &raw_error);
    const gerror_ptr registration(raw_error);
    if (!registered) {
      const std::string reason =
          registration != nullptr ? registration->message : "registration failed";
      orl::raise_fatal("Failed to initialize gtk backend!: " + reason);
    }
  }

  // The page bridge's key, drawn once per process before any page can ask for it.
  auto bridge_key = page_bridge::draw_invocation_key();
  if (!bridge_key) return orl::unexpected(std::move(bridge_key.error()));

  int status = 0;
  std::optional<orl::error> setup_error;
  std::optional<orl::error> start_error;
  bool setup_fatal = false;
  {
    application app(std::move(context), std::move(m_setup), std::move(gtk_app),
                    *std::move(bridge_key), std::move(m_color_scheme));
    // The sandbox check runs the launcher once; it goes on beside the first window's making (GTK
    // has started, so nothing changes the environment it reads any more).
    try {
      app.m_web.contexts().expect_sandbox_check(std::async(std::launch::async, &sandbox_available));
    } catch (const std::system_error&) {
      // No thread: the first context checks for itself.
    }
    g_signal_connect(app.gtk_application(), "activate", G_CALLBACK(&application::on_activate),
                     &app);
    // No arguments: GApplication would otherwise try to open them as files.
    status = g_application_run(G_APPLICATION(app.gtk_application()), 0, nullptr);
    if (app.m_exit_status != 0) status = app.m_exit_status;
    setup_error = std::move(app.m_setup_error);
    setup_fatal = app.m_setup_fatal;
    start_error = std::move(app.m_start_error);
  }  // windows, web views, the GTK application and the context are released here

  if (start_error) return orl::unexpected(*std::move(start_error));
  if (setup_fatal) throw orl::fatal_exit{};  // the report was written where it was raised
  if (setup_error) {
    orl::raise_fatal("Failed to setup app: error encountered during setup hook: " +
                     setup_error->message);
  }
  return status;
}

application::application(orl::app_context context, setup_step setup,
                         gobject_ptr<GtkApplication> gtk_app, std::string bridge_key,
                         std::unique_ptr<color_scheme_query> color_scheme)
    : m_context(std::move(context)),
      m_setup(std::move(setup)),
      m_gtk_app(std::move(gtk_app)),
      m_web(web_settings_of(m_context),
            std::make_shared<bridge_state>(std::move(bridge_key), access_decision(m_context))),
      m_windows(m_gtk_app.get(), [this] { request_exit(0); }) {
  m_web.keep_color_scheme_query(std::move(color_scheme));
}

application::~application() {
  if (m_gtk_app) g_signal_handlers_disconnect_by_data(m_gtk_app.get(), this);
}

window_builder application::window(std::string label, window_url url) {
  return window_builder(window_parts{m_windows, m_web, m_context.default_icon}, std::move(label),
                        std::move(url));
}

GtkWindow* application::find_window(std::string_view label) const noexcept {
  return m_windows.find(label);
}

void application::on_activate(GtkApplication*, void* self) noexcept {
  auto& app = *static_cast<application*>(self);
  // Ready is reported once; a second activation (none is expected without an ID) changes nothing.
  if (app.m_setup_done) return;
  app.m_setup_done = true;
  // The windows the manifest declares (the shipped one declares none) open before the setup step;
  // one that cannot be built keeps the window shell from starting.
  // Nothing may unwind through this GLib frame: a failure becomes a value.
  try {
    auto opened = open_declared_windows(app.m_context.manifest.app.windows,
                                        [&app](std::string label, window_url url) {
                                          return app.window(std::move(label), std::move(url));
                                        });
    if (!opened) app.m_start_error = std::move(opened.error());
  } catch (const std::exception& e) {
    app.m_start_error = orl::error{orl::error_kind::internal, e.what()};
  }
  if (app.m_start_error) {
    g_application_quit(G_APPLICATION(app.m_gtk_app.get()));
    return;
  }
  if (!app.m_setup) return;
  // Nothing may unwind through this GLib frame: every outcome becomes a value.
  try {
    auto outcome = app.m_setup(app);
    if (!outcome) app.m_setup_error = std::move(outcome.error());
  } catch (const orl::fatal_exit&) {
    app.m_setup_fatal = true;
  } catch (const std::exception& e) {
    app.m_setup_error = orl::error{orl::error_kind::internal, e.what()};
  } catch (...) {
    app.m_setup_error = orl::error{orl::error_kind::internal, "unknown exception"};
  }
  if (app.m_setup_error || app.m_setup_fatal) {
    record_diagnostic(diagnostic_level::error, "the setup step failed; ending the loop");
    g_application_quit(G_APPLICATION(app.m_gtk_app.get()));
  }
}

void application::request_exit(int status) noexcept {
  // The exit request: nothing in this application refuses it, so the loop ends with the status.
  record_diagnostic(diagnostic_level::debug, "last window destroyed; exit requested");
  m_exit_status = status;
  g_application_quit(G_APPLICATION(m_gtk_app.get()));
}

}  // namespace orl::window_shell
