#include "orl/window_shell/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orl/base/fatal.hpp"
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

// The report's text for a failure to start other than GTK's or the setup step's.
orl::error start_failure(const std::string& name, const orl::error& cause,
                         orl::source_location where = orl::source_location::current()) {
  return orl::raise_fatal(cause.kind, "failed to run " + name + ": " + cause.message, where);
}

constexpr const char* gtk_failure = "Failed to initialize gtk backend!: ";
constexpr const char* setup_failure = "Failed to setup app: error encountered during setup hook: ";

}  // namespace

app_builder::app_builder()
    : m_program_name(executable_name()),
      m_name(m_program_name),
      m_color_scheme(color_scheme_query::send()) {}

app_builder& app_builder::setup(setup_step step) {
  m_setup = std::move(step);
  return *this;
}

app_builder& app_builder::name(std::string name) {
  m_name = std::move(name);
  return *this;
}

orl::result<int> app_builder::run(orl::app_context context) && {
  // The loop must run on this thread; a default main context owned elsewhere means another thread
  // already runs GTK.
  if (!g_main_context_acquire(nullptr)) {
    return orl::unexpected(start_failure(
        m_name, {orl::error_kind::engine, "the main loop is already owned by another thread"}));
  }
  const main_context_hold hold;

  // The desktop finds the running window's entry by the toolkit's program name, which becomes the
  // Wayland app id and the X11 window class: the entry is named after the identifier. (This claims
  // no single instance, unlike an application ID below.)
  const std::string& identifier = context.manifest.identifier;
  if (!identifier.empty()) g_set_prgname(identifier.c_str());
  // GTK sees the program name and nothing else: no command-line option reaches it.
  std::string program = m_program_name;
  std::vector<char*> gtk_argv{program.data(), nullptr};
  int gtk_argc = 1;
  char** gtk_argv_ptr = gtk_argv.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv_ptr)) {
    return orl::unexpected(orl::raise_fatal(orl::error_kind::engine,
                                            std::string(gtk_failure) + "Failed to initialize GTK"));
  }
  // Both halves of the X11 class are the identifier (GTK would capitalise the second).
  if (!identifier.empty()) gdk_set_program_class(identifier.c_str());

  // No application ID unless the manifest asks for the identifier as one: without an ID every
  // start is an independent instance with its own window.
  // (G_APPLICATION_DEFAULT_FLAGS is the non-deprecated spelling of G_APPLICATION_FLAGS_NONE.)
  const std::optional<std::string> app_id =
      context.manifest.app.gtk_app_id_from_identifier
          ? std::optional<std::string>(context.manifest.identifier)
          : std::nullopt;
  if (app_id && !g_application_id_is_valid(app_id->c_str())) {
    return orl::unexpected(
        orl::raise_fatal(orl::error_kind::invalid_input,
                         gtk_failure + ("\"" + *app_id + "\" is not a valid application ID")));
  }
  auto gtk_app = gobject_ptr<GtkApplication>::adopt(
      gtk_application_new(app_id ? app_id->c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
  if (!gtk_app) {
    return orl::unexpected(
        orl::raise_fatal(orl::error_kind::engine,
                         std::string(gtk_failure) + "the GTK application object was not made"));
  }
  {
    GError* raw_error = nullptr;
    const bool registered =
        g_application_register(G_APPLICATION(gtk_app.get()), nullptr, &raw_error);
    const gerror_ptr registration(raw_error);
    if (!registered) {
      const std::string reason =
          registration != nullptr ? registration->message : "registration failed";
      return orl::unexpected(orl::raise_fatal(orl::error_kind::engine, gtk_failure + reason));
    }
  }

  int status = 0;
  std::optional<orl::error> failure;
  const sandbox_leftovers leftovers;  // outlives the web processes
  {
    application app(std::move(context), std::move(m_setup), std::move(gtk_app), m_name);
    auto web = web_environment::create(app.m_context);
    if (!web) return orl::unexpected(start_failure(m_name, web.error()));
    app.m_web = *std::move(web);
    app.m_web->keep_color_scheme_query(std::move(m_color_scheme));
    g_signal_connect(app.gtk_application(), "activate", G_CALLBACK(&application::on_activate),
                     &app);
    // No arguments: GApplication would otherwise try to open them as files.
    status = g_application_run(G_APPLICATION(app.gtk_application()), 0, nullptr);
    if (app.m_exit_status != 0) status = app.m_exit_status;
    failure = std::move(app.m_failure);
  }  // windows, web views, the GTK application and the context are released here

  if (failure) return orl::unexpected(*std::move(failure));
  return status;
}

application::application(orl::app_context context, setup_step setup,
                         gobject_ptr<GtkApplication> gtk_app, std::string name)
    : m_context(std::move(context)),
      m_setup(std::move(setup)),
      m_gtk_app(std::move(gtk_app)),
      m_name(std::move(name)),
      m_windows(m_gtk_app.get(), [this] { request_exit(0); }) {}

application::~application() {
  if (m_gtk_app) g_signal_handlers_disconnect_by_data(m_gtk_app.get(), this);
}

window_builder application::window(std::string label, window_url url) {
  return window_builder(
      window_parts{m_windows, *m_web, m_context.default_icon, m_context.window_icons},
      std::move(label), std::move(url));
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
  // Nothing may unwind through this GLib frame: every outcome becomes a value.
  try {
    auto opened = open_declared_windows(app.m_context.manifest.app.windows,
                                        [&app](std::string label, window_url url) {
                                          return app.window(std::move(label), std::move(url));
                                        });
    if (!opened) return app.fail_start(start_failure(app.m_name, opened.error()));
  } catch (const std::exception& e) {
    return app.fail_start(start_failure(app.m_name, {orl::error_kind::internal, e.what()}));
  }
  if (!app.m_setup) return;
  try {
    auto outcome = app.m_setup(app);
    if (!outcome) {
      return app.fail_start(
          orl::raise_fatal(outcome.error().kind, setup_failure + outcome.error().message));
    }
  } catch (orl::fatal_exit& exit) {
    return app.fail_start(std::move(exit.failure));
  } catch (const std::exception& e) {
    return app.fail_start(
        orl::raise_fatal(orl::error_kind::internal, setup_failure + std::string(e.what())));
  } catch (...) {
    return app.fail_start(orl::raise_fatal(orl::error_kind::internal,
                                           setup_failure + std::string("unknown exception")));
  }
}

void application::fail_start(orl::error failure) noexcept {
  record_diagnostic(diagnostic_level::error, "the application did not start; ending the loop");
  m_failure = std::move(failure);
  g_application_quit(G_APPLICATION(m_gtk_app.get()));
}

void application::request_exit(int status) noexcept {
  // The exit request: nothing in this application refuses it, so the loop ends with the status.
  record_diagnostic(diagnostic_level::debug, "last window destroyed; exit requested");
  m_exit_status = status;
  g_application_quit(G_APPLICATION(m_gtk_app.get()));
}

}  // namespace orl::window_shell
