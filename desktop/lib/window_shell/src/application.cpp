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
#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/window.hpp"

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

// The start URL of a window the manifest declares: an absolute URL as it is, anything else a path
// on the app scheme's origin (its root when absent).
orl::result<orl::url::url> declared_window_url(const std::optional<std::string>& text) {
  const std::string app_root =
      std::string(orl::app_scheme) + "://" + std::string(orl::app_scheme_host) + "/";
  auto base = orl::url::parse(app_root);
  if (!base) return orl::unexpected(std::move(base.error()));
  if (!text) return base;
  return orl::url::parse(*text, &*base);
}

// Opens one window the manifest declares, with its size and flags.
orl::result<void> open_declared_window(application& app, const orl::window_settings& declared) {
  auto url = declared_window_url(declared.url);
  if (!url) {
    return orl::fail(url.error().kind, "window \"" + declared.label + "\": " + url.error().message);
  }
  auto built = window_builder(app, declared.label, external_url{*std::move(url)})
                   .title(declared.title)
                   .build();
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

struct gerror_owner {
  GError* error = nullptr;
  ~gerror_owner() { g_clear_error(&error); }
};

}  // namespace

struct application::window_entry {
  application* owner = nullptr;
  std::string label;
  gobject_ptr<GtkWindow> window;
  gulong destroy_handler = 0;
};

app_builder::app_builder() : m_program_name(executable_name()) {}

app_builder& app_builder::setup(setup_step step) {
  m_setup = std::move(step);
  return *this;
}

orl::error app_builder::run(orl::app_context context) && {
  // The loop must run on this thread; a default main context owned elsewhere means another thread
  // already runs GTK.
  if (!g_main_context_acquire(nullptr)) {
    return orl::error{orl::error_kind::engine, "the main loop is already owned by another thread"};
  }

  // GTK sees the program name and nothing else: no command-line option reaches it.
  std::string program = m_program_name;
  std::vector<char*> gtk_argv{program.data(), nullptr};
  int gtk_argc = 1;
  char** gtk_argv_ptr = gtk_argv.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv_ptr)) {
    g_main_context_release(nullptr);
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
    g_main_context_release(nullptr);
    orl::raise_fatal("Failed to initialize gtk backend!: \"" + *app_id +
                     "\" is not a valid application ID");
  }
  auto gtk_app = gobject_ptr<GtkApplication>::adopt(
      gtk_application_new(app_id ? app_id->c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
  if (!gtk_app) {
    g_main_context_release(nullptr);
    orl::raise_fatal("Failed to initialize gtk backend!: the GTK application object was not made");
  }
  {
    gerror_owner registration;
    if (!g_application_register(G_APPLICATION(gtk_app.get()), nullptr, &registration.error)) {
      const std::string reason =
          registration.error != nullptr ? registration.error->message : "registration failed";
      gtk_app.reset();
      g_main_context_release(nullptr);
      orl::raise_fatal("Failed to initialize gtk backend!: " + reason);
    }
  }

  int status = 0;
  std::optional<orl::error> setup_error;
  std::optional<orl::error> start_error;
  bool setup_fatal = false;
  {
    application app(std::move(context), std::move(m_setup), std::move(gtk_app));
    g_signal_connect(app.gtk_application(), "activate", G_CALLBACK(&application::on_activate),
                     &app);
    // No arguments: GApplication would otherwise try to open them as files.
    status = g_application_run(G_APPLICATION(app.gtk_application()), 0, nullptr);
    if (app.m_exit_status != 0) status = app.m_exit_status;
    setup_error = std::move(app.m_setup_error);
    setup_fatal = app.m_setup_fatal;
    start_error = std::move(app.m_start_error);
  }  // windows, web views, the GTK application and the context are released here
  g_main_context_release(nullptr);

  if (start_error) return *std::move(start_error);
  if (setup_fatal) throw orl::fatal_exit{};  // the report was written where it was raised
  if (setup_error) {
    orl::raise_fatal("Failed to setup app: error encountered during setup hook: " +
                     setup_error->message);
  }
  std::fflush(nullptr);
  std::exit(status);
}

application::application(orl::app_context context, setup_step setup,
                         gobject_ptr<GtkApplication> gtk_app)
    : m_context(std::move(context)), m_setup(std::move(setup)), m_gtk_app(std::move(gtk_app)) {}

application::~application() {
  // Windows still open (after a setup failure) are destroyed before the context they may read.
  auto windows = std::move(m_windows);
  m_windows.clear();
  for (auto& [label, entry] : windows) {
    g_signal_handler_disconnect(entry->window.get(), entry->destroy_handler);
    gtk_widget_destroy(GTK_WIDGET(entry->window.get()));
  }
  windows.clear();
  m_states.clear();
  if (m_gtk_app) g_signal_handlers_disconnect_by_data(m_gtk_app.get(), this);
}

GtkWindow* application::find_window(std::string_view label) const noexcept {
  const auto found = m_windows.find(label);
  return found == m_windows.end() ? nullptr : found->second->window.get();
}

orl::result<void> application::adopt_window(std::string label, GtkWindow* window) {
  if (m_windows.find(label) != m_windows.end()) {
    return orl::fail(orl::error_kind::invalid_input,
                     "a window with the label \"" + label + "\" already exists");
  }
  auto entry = std::make_unique<window_entry>();
  entry->owner = this;
  entry->label = label;
  entry->window = gobject_ptr<GtkWindow>::share(window);
  gtk_application_add_window(m_gtk_app.get(), window);
  entry->destroy_handler = g_signal_connect(
      window, "destroy", G_CALLBACK(&application::on_window_destroyed), entry.get());
  m_windows.emplace(std::move(label), std::move(entry));
  return {};
}

void application::on_activate(GtkApplication*, void* self) noexcept {
  auto& app = *static_cast<application*>(self);
  // Ready is reported once; a second activation (none is expected without an ID) changes nothing.
  if (app.m_setup_done) return;
  app.m_setup_done = true;
  // The bundle is told that the application is ready before anything can request from it.
  if (app.m_context.asset_bundle != nullptr) app.m_context.asset_bundle->set_up();
  // The windows the manifest declares (the shipped one declares none) open before the setup step;
  // one that cannot be built keeps the window shell from starting.
  // Nothing may unwind through this GLib frame: a failure becomes a value.
  try {
    for (const orl::window_settings& declared : app.m_context.manifest.app.windows) {
      if (auto opened = open_declared_window(app, declared); !opened) {
        app.m_start_error = std::move(opened.error());
        break;
      }
    }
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

void application::on_window_destroyed(GtkWindow*, void* data) noexcept {
  auto* entry = static_cast<window_entry*>(data);
  // Copy: forgetting the window frees the entry that holds the label.
  const std::string label = entry->label;
  entry->owner->forget_window(label);
}

void application::forget_window(const std::string& label) noexcept {
  const auto found = m_windows.find(label);
  if (found == m_windows.end()) return;
  auto entry = std::move(found->second);
  m_windows.erase(found);
  g_signal_handler_disconnect(entry->window.get(), entry->destroy_handler);
  entry.reset();
  if (m_windows.empty()) request_exit(0);
}

void application::request_exit(int status) noexcept {
  // The exit request: nothing in this application refuses it, so the loop ends with the status.
  record_diagnostic(diagnostic_level::debug, "last window destroyed; exit requested");
  m_exit_status = status;
  g_application_quit(G_APPLICATION(m_gtk_app.get()));
}

}  // namespace orl::window_shell
