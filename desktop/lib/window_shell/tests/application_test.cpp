// The application's life in a real GTK process: each case runs the window shell in a child
// process, ends it with what run() gave, and checks how that process ends.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "orl/base/fatal.hpp"
#include "orl/window_shell/application.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/window.hpp"
#include "scratch_dir.hpp"
#include "session_bus.hpp"

namespace ws = orl::window_shell;

namespace {

class application_run : public testing::Test {
 protected:
  void SetUp() override {
    // A fresh process per case: GTK initialises once, and run() exits its process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    // No accessibility bus is wanted, and a case's own session bus has none to offer: without these
    // the engine warns about it on standard error, which the cases read.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
    // The web views keep site data under XDG_DATA_HOME: a scratch one, made by the parent and
    // inherited by the child process that runs the case.
    if (std::getenv(scratch_marker) == nullptr) {
      m_scratch.emplace("orl-window-shell");
      setenv("XDG_DATA_HOME", (m_scratch->str() + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (m_scratch->str() + "/cache").c_str(), 1);
      setenv(scratch_marker, "1", 1);
    }
  }
  // Whether this is the process that runs the case's steps (not the one that checks its end).
  bool in_case_process() const { return !m_scratch.has_value(); }

  void TearDown() override {
    if (!m_scratch) return;
    unsetenv(scratch_marker);
    m_scratch.reset();
  }

 private:
  static constexpr const char* scratch_marker = "ORL_WINDOW_SHELL_TEST_SCRATCH";
  std::optional<orl::window_shell::testing_support::scratch_dir> m_scratch;
};

// A session bus of the case's own, and on it a settings portal that answers dark `delay_ms` after
// each colour-scheme Read. While it lives, it is the session bus of this process and of the
// processes it starts.
class late_dark_portal {
 public:
  explicit late_dark_portal(int delay_ms) {
    const std::string delay = std::to_string(delay_ms);
    const char* portal_argv[] = {"/usr/bin/python3", ORL_SLOW_PORTAL, delay.c_str(), "1", nullptr};
    // Its output stays open: it writes a line for each Read it answers.
    m_portal = ws::testing_support::spawn(portal_argv, &m_portal_in, &m_portal_out);
    const std::string ready = ws::testing_support::read_line(m_portal_out);
    if (ready != "ready") throw std::runtime_error("the test portal did not start");
  }
  late_dark_portal(const late_dark_portal&) = delete;
  late_dark_portal& operator=(const late_dark_portal&) = delete;
  ~late_dark_portal() {
    // The portal ends when its standard input closes, before the bus it is on.
    if (m_portal_in >= 0) close(m_portal_in);
    if (m_portal > 0) waitpid(m_portal, nullptr, 0);
    if (m_portal_out >= 0) close(m_portal_out);
  }

 private:
  // Declared first, so that it goes last, after the portal on it has ended.
  ws::testing_support::session_bus m_bus{"orl-portal-bus"};
  GPid m_portal = 0;
  int m_portal_in = -1;
  int m_portal_out = -1;
};

// Runs the window shell with `step` as its setup step and ends the process as main does: with
// the loop's status, or the fatal failure's report and status.
[[noreturn]] void run_with(ws::setup_step step, orl::app_context context = {}) {
  ws::app_builder builder;
  builder.setup(std::move(step)).name("the test shell");
  const auto status = std::move(builder).run(std::move(context));
  if (!status) {
    orl::write_fatal_report(status.error());
    std::exit(orl::fatal_exit_status);
  }
  std::exit(*status);
}

orl::url::url about_blank() {
  return *orl::url::parse("about:blank");
}

// A context whose default window icon is a 2x1 picture, so that its size shows on a window.
orl::app_context context_with_icon() {
  static const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
  orl::app_context context;
  context.default_icon = orl::image_view{pixels, 2, 1};
  return context;
}

gboolean destroy_window(void* window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

void destroy_on_finished_load(WebKitWebView* view, WebKitLoadEvent event, void*) {
  if (event == WEBKIT_LOAD_FINISHED) {
    g_idle_add(&destroy_window, gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }
}

// Ends the case by destroying the window once its page has loaded: a process that exits while the
// engine is still starting the page's sandboxed web process lets that start fail aloud on standard
// error (its D-Bus proxy is gone).
void destroy_once_loaded(const ws::built_window& built) {
  g_signal_connect(built.web_view, "load-changed", G_CALLBACK(&destroy_on_finished_load), nullptr);
}

TEST_F(application_run, destroying_the_last_window_exits_with_status_0_inside_run) {
  EXPECT_EXIT(run_with([](ws::application& app) -> orl::result<void> {
                auto built =
                    app.window("main", ws::window_url{about_blank()}).title("exit rule").build();
                if (!built) return orl::unexpected(built.error());
                destroy_once_loaded(*built);
                return {};
              }),
              testing::ExitedWithCode(0), "^$");
}

TEST_F(application_run, exit_waits_for_the_last_of_two_windows) {
  // Closing the first window leaves the second (and the loop) running; the second one ends it.
  EXPECT_EXIT(run_with([](ws::application& app) -> orl::result<void> {
                auto first = app.window("first", ws::window_url{about_blank()}).build();
                auto second = app.window("second", ws::window_url{about_blank()}).build();
                if (!first || !second) return orl::fail(orl::error_kind::internal, "build");
                g_timeout_add(50, &destroy_window, first->window);
                g_timeout_add(
                    500,
                    [](void* data) -> gboolean {
                      auto* a = static_cast<ws::application*>(data);
                      std::fprintf(stderr, "first=%d second=%d\n",
                                   a->find_window("first") != nullptr,
                                   a->find_window("second") != nullptr);
                      gtk_widget_destroy(GTK_WIDGET(a->find_window("second")));
                      return G_SOURCE_REMOVE;
                    },
                    &app);
                return {};
              }),
              testing::ExitedWithCode(0), "^first=0 second=1\n$");
}

TEST_F(application_run, a_window_destroyed_while_it_waits_for_the_theme_leaves_the_others_alone) {
  // Each window's question is answered dark after 2.5 s, so both windows wait unshown. The first
  // is destroyed meanwhile: its wait ends with it. The second is shown with the theme once its
  // own answer comes, and ends the loop.
  std::optional<late_dark_portal> portal;
  if (!in_case_process()) portal.emplace(2500);
  EXPECT_EXIT(
      run_with([](ws::application& app) -> orl::result<void> {
        auto first = app.window("first", ws::window_url{about_blank()}).build();
        auto second = app.window("second", ws::window_url{about_blank()}).build();
        if (!first || !second) return orl::fail(orl::error_kind::internal, "build");
        std::fprintf(stderr, "waiting: first=%d second=%d\n",
                     gtk_widget_get_visible(GTK_WIDGET(first->window)),
                     gtk_widget_get_visible(GTK_WIDGET(second->window)));
        g_timeout_add(100, &destroy_window, first->window);
        g_timeout_add(
            50,
            [](void* data) -> gboolean {
              auto* a = static_cast<ws::application*>(data);
              GtkWindow* shown = a->find_window("second");
              if (shown == nullptr || !gtk_widget_get_visible(GTK_WIDGET(shown))) {
                return G_SOURCE_CONTINUE;
              }
              gboolean dark = FALSE;
              g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                           nullptr);
              std::fprintf(stderr, "first=%d dark=%d focus_is_view=%d\n",
                           a->find_window("first") != nullptr, dark,
                           gtk_window_get_focus(shown) == gtk_bin_get_child(GTK_BIN(shown)));
              gtk_widget_destroy(GTK_WIDGET(shown));
              return G_SOURCE_REMOVE;
            },
            &app);
        return {};
      }),
      testing::ExitedWithCode(0), "^waiting: first=0 second=0\nfirst=0 dark=1 focus_is_view=1\n$");
}

TEST_F(application_run, setup_error_takes_the_fatal_path_after_the_loop) {
  EXPECT_EXIT(run_with([](ws::application&) -> orl::result<void> {
                return orl::fail(orl::error_kind::invalid_input, "no such origin");
              }),
              testing::ExitedWithCode(orl::fatal_exit_status),
              "fatal error in thread 'main' at "
              "desktop/lib/window_shell/src/application.cpp:[0-9]+:[0-9]+:\n"
              "Failed to setup app: error encountered during setup hook: no such origin\n"
              "hint: run with ORLENDIS_BACKTRACE=1 to print a backtrace\n$");
}

TEST_F(application_run, setup_exception_does_not_cross_the_loop) {
  // A throwing setup step is carried out of the GLib callback as a value, not unwound through it.
  EXPECT_EXIT(run_with([](ws::application&) -> orl::result<void> {
                throw std::runtime_error("thrown in setup");
              }),
              testing::ExitedWithCode(orl::fatal_exit_status),
              "error encountered during setup hook: thrown in setup\n");
}

TEST_F(application_run, fatal_failure_thrown_in_setup_is_reported_once_as_it_is_with_101) {
  EXPECT_EXIT(run_with([](ws::application&) -> orl::result<void> {
                orl::throw_fatal("raised inside the setup step");
              }),
              testing::ExitedWithCode(orl::fatal_exit_status),
              "^fatal error in thread 'main' at [^\n]*application_test.cpp:[0-9]+:[0-9]+:\n"
              "raised inside the setup step\n"
              "hint: run with ORLENDIS_BACKTRACE=1 to print a backtrace\n$");
}

TEST_F(application_run, another_thread_owning_the_main_loop_keeps_the_shell_from_starting) {
  EXPECT_EXIT(
      {
        // Another thread takes the default main context and keeps it.
        std::thread owner([] {
          g_main_context_acquire(nullptr);
          g_usleep(G_USEC_PER_SEC * 60);
        });
        owner.detach();
        while (g_main_context_acquire(nullptr)) {
          g_main_context_release(nullptr);
          g_usleep(1000);
        }
        run_with([](ws::application&) -> orl::result<void> { return {}; });
      },
      testing::ExitedWithCode(orl::fatal_exit_status),
      "^fatal error in thread 'main' at "
      "desktop/lib/window_shell/src/application.cpp:[0-9]+:[0-9]+:\n"
      "failed to run the test shell: the main loop is already owned by another thread\n"
      "hint: run with ORLENDIS_BACKTRACE=1 to print a backtrace\n$");
}

TEST_F(application_run, setup_failure_after_a_window_was_built_still_reports_it) {
  // The built window is destroyed with the application, and that is no "last window closed" exit.
  EXPECT_EXIT(run_with([](ws::application& app) -> orl::result<void> {
                auto built = app.window("main", ws::window_url{about_blank()}).build();
                if (!built) return orl::unexpected(built.error());
                return orl::fail(orl::error_kind::engine, "late failure");
              }),
              testing::ExitedWithCode(orl::fatal_exit_status),
              "error encountered during setup hook: late failure\n");
}

TEST_F(application_run, setup_runs_once_on_the_main_thread) {
  EXPECT_EXIT(run_with([](ws::application& app) -> orl::result<void> {
                static int calls = 0;
                ++calls;
                std::fprintf(stderr, "calls=%d thread=%s\n", calls,
                             orl::current_thread_name().c_str());
                // A second activation must not run the step again.
                g_application_activate(G_APPLICATION(app.gtk_application()));
                auto built = app.window("main", ws::window_url{about_blank()}).build();
                if (!built) return orl::unexpected(built.error());
                destroy_once_loaded(*built);
                return {};
              }),
              testing::ExitedWithCode(0), "^calls=1 thread=main\n$");
}

TEST_F(application_run, application_id_comes_from_the_identifier_only_when_asked) {
  const struct {
    const char* reason;
    bool from_identifier;
    const char* identifier;
    int status;
    const char* output;
  } cases[] = {
      {"off: no ID, whatever the identifier", false, "com.orlendis.desktop", 0,
       "^app_id=\\(none\\)\n$"},
      // A per-process name, so that parallel runs make no single-instance claim on each other.
      {"on: the identifier is the ID", true, nullptr, 0,
       "^app_id=com\\.orlendis\\.test\\.p[0-9]+\n$"},
      {"on with an identifier GLib refuses", true, "com..orlendis", orl::fatal_exit_status,
       "Failed to initialize gtk backend!: \"com..orlendis\" is not a valid application "
       "ID\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          orl::app_context context;
          context.manifest.app.gtk_app_id_from_identifier = c.from_identifier;
          context.manifest.identifier = c.identifier != nullptr
                                            ? std::string(c.identifier)
                                            : "com.orlendis.test.p" + std::to_string(getpid());
          run_with(
              [](ws::application& app) -> orl::result<void> {
                const char* id =
                    g_application_get_application_id(G_APPLICATION(app.gtk_application()));
                std::fprintf(stderr, "app_id=%s\n", id != nullptr ? id : "(none)");
                std::fflush(stderr);
                std::_Exit(0);
              },
              std::move(context));
        },
        testing::ExitedWithCode(c.status), c.output)
        << c.reason;
  }
}

// Prints the declared window's state once the window system has applied its size (or after
// about ten seconds), then closes both declared windows.
gboolean report_declared_windows(void* data) {
  static int ticks = 0;
  auto& app = *static_cast<ws::application*>(data);
  GtkWindow* w = app.find_window("declared");
  GtkWindow* h = app.find_window("hidden");
  int width = 0;
  int height = 0;
  gtk_window_get_size(w, &width, &height);
  if ((width != 320 || height != 240) && ++ticks < 200) return G_SOURCE_CONTINUE;
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(h)));
  std::fprintf(stderr,
               "title=%s size=%dx%d resizable=%d decorated=%d visible=%d hidden=%d "
               "hidden_uri=%s\n",
               gtk_window_get_title(w), width, height, gtk_window_get_resizable(w),
               gtk_window_get_decorated(w), gtk_widget_get_visible(GTK_WIDGET(w)),
               !gtk_widget_get_visible(GTK_WIDGET(h)), webkit_web_view_get_uri(view));
  gtk_widget_destroy(GTK_WIDGET(h));
  gtk_widget_destroy(GTK_WIDGET(w));
  return G_SOURCE_REMOVE;
}

TEST_F(application_run, manifest_windows_open_before_the_setup_step) {
  orl::window_settings declared;
  declared.label = "declared";
  declared.title = "From the manifest";
  declared.url = "about:blank";
  declared.width = 320;
  declared.height = 240;
  declared.resizable = false;
  declared.decorations = false;
  orl::window_settings hidden;
  hidden.label = "hidden";
  hidden.visible = false;  // no URL: the app scheme's root
  orl::app_context context;
  context.manifest.app.windows = {declared, hidden};
  EXPECT_EXIT(
      run_with(
          [](ws::application& app) -> orl::result<void> {
            if (app.find_window("declared") == nullptr || app.find_window("hidden") == nullptr) {
              return orl::fail(orl::error_kind::internal, "not open at setup");
            }
            g_timeout_add(50, &report_declared_windows, &app);
            return {};
          },
          std::move(context)),
      testing::ExitedWithCode(0),
      "^title=From the manifest size=320x240 resizable=0 decorated=0 visible=1 hidden=1 "
      "hidden_uri=orlendis://localhost/\n$");
}

TEST_F(application_run, a_manifest_window_that_cannot_open_keeps_the_shell_from_starting) {
  orl::window_settings bad;
  bad.label = "declared";
  bad.url = "https://[::1/";
  orl::app_context context;
  context.manifest.app.windows = {bad};
  EXPECT_EXIT(run_with(
                  [](ws::application&) -> orl::result<void> {
                    std::fputs("setup ran\n", stderr);
                    return {};
                  },
                  std::move(context)),
              testing::ExitedWithCode(orl::fatal_exit_status),
              "^fatal error in thread 'main' at [^\n]*application.cpp:[0-9]+:[0-9]+:\n"
              "failed to run the test shell: window \"declared\": invalid IPv6 address\n"
              "hint: [^\n]*\n$");
}

// The engine settings of a web view the window shell made, read back from the view: the settings
// table, and the engine defaults it keeps (taken from a fresh settings object of the same engine).
std::string engine_settings_of(WebKitWebView* view) {
  WebKitSettings* s = webkit_web_view_get_settings(view);
  const auto defaults = ws::gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
  WebKitWebsitePolicies* policies = webkit_web_view_get_website_policies(view);
  GdkRGBA background{};
  webkit_web_view_get_background_color(view, &background);
  const struct {
    const char* name;
    bool value;
  } rows[] = {
      {"javascript", webkit_settings_get_enable_javascript(s) != FALSE},
      {"webgl", webkit_settings_get_enable_webgl(s) != FALSE},
      {"webaudio", webkit_settings_get_enable_webaudio(s) != FALSE},
      {"page_cache", webkit_settings_get_enable_page_cache(s) != FALSE},
      {"clipboard", webkit_settings_get_javascript_can_access_clipboard(s) != FALSE},
      {"developer_extras", webkit_settings_get_enable_developer_extras(s) != FALSE},
      {"swipe_gestures", webkit_settings_get_enable_back_forward_navigation_gestures(s) != FALSE},
      {"autoplay_allowed", policies != nullptr && webkit_website_policies_get_autoplay_policy(
                                                      policies) == WEBKIT_AUTOPLAY_ALLOW},
      {"default_user_agent", std::string(webkit_settings_get_user_agent(s)) ==
                                 webkit_settings_get_user_agent(defaults.get())},
      {"default_acceleration",
       webkit_settings_get_hardware_acceleration_policy(s) ==
           webkit_settings_get_hardware_acceleration_policy(defaults.get())},
      {"zoom_100", webkit_web_view_get_zoom_level(view) == 1.0},
      {"zoom_text_only", webkit_settings_get_zoom_text_only(s) != FALSE},
      {"opaque", background.alpha == 1.0},
      {"ephemeral", webkit_web_view_is_ephemeral(view) != FALSE},
      {"automated", webkit_web_view_is_controlled_by_automation(view) != FALSE},
      {"automation_allowed",
       webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view)) != FALSE},
  };
  std::string out;
  for (const auto& row : rows) {
    out += std::string(row.name) + "=" + (row.value ? "1" : "0") + " ";
  }
  return out;
}

TEST_F(application_run, web_view_runs_with_the_settings_table_and_the_engine_defaults) {
  const struct {
    const char* name;
    bool value;
  } table[] = {
      {"javascript", true},
      {"webgl", true},
      {"webaudio", true},
      {"page_cache", true},
      {"clipboard", false},
      {"developer_extras", false},
      {"swipe_gestures", false},
      {"autoplay_allowed", true},
      {"default_user_agent", true},
      {"default_acceleration", true},
      {"zoom_100", true},
      {"zoom_text_only", false},
      {"opaque", true},
      {"ephemeral", false},
      {"automated", false},
      {"automation_allowed", false},
  };
  std::string expected = "^";
  for (const auto& row : table) {
    expected += std::string(row.name) + "=" + (row.value ? "1" : "0") + " ";
  }
  expected += "\n$";
  unsetenv("ORLENDIS_AUTOMATION");
  EXPECT_EXIT(run_with([](ws::application& app) -> orl::result<void> {
                auto built = app.window("main", ws::window_url{about_blank()}).build();
                if (!built) return orl::unexpected(built.error());
                std::fprintf(stderr, "%s\n", engine_settings_of(built->web_view).c_str());
                destroy_once_loaded(*built);
                return {};
              }),
              testing::ExitedWithCode(0), expected);
}

TEST_F(application_run, window_is_built_with_the_shell_defaults) {
  EXPECT_EXIT(
      run_with(
          [](ws::application& app) -> orl::result<void> {
            auto built =
                app.window("main", ws::window_url{about_blank()}).title("Defaults").build();
            if (!built) return orl::unexpected(built.error());
            GtkWindow* w = built->window;
            int width = 0;
            int height = 0;
            gtk_window_get_default_size(w, &width, &height);
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
            std::fprintf(stderr,
                         "size=%dx%d title=%s resizable=%d decorated=%d visible=%d modal=%d "
                         "child_is_view=%d focus_is_view=%d in_app=%d\n",
                         width, height, gtk_window_get_title(w), gtk_window_get_resizable(w),
                         gtk_window_get_decorated(w), gtk_widget_get_visible(GTK_WIDGET(w)),
                         gtk_window_get_modal(w), child == GTK_WIDGET(built->web_view),
                         gtk_window_get_focus(w) == GTK_WIDGET(built->web_view),
                         gtk_window_get_application(w) == app.gtk_application());
            // The rest of the property table: no size limits, placed by the window manager, free
            // to minimise, maximise and close, a normal task-bar window, opaque, with the icon.
            int min_width = 0;
            int min_height = 0;
            gtk_widget_get_size_request(GTK_WIDGET(w), &min_width, &min_height);
            GtkWindowPosition position = GTK_WIN_POS_CENTER;
            g_object_get(w, "window-position", &position, nullptr);
            GdkPixbuf* icon = gtk_window_get_icon(w);
            std::fprintf(stderr,
                         "size_request=%dx%d position_none=%d deletable=%d maximized=%d "
                         "skip_taskbar=%d skip_pager=%d accept_focus=%d focus_on_map=%d "
                         "normal_hint=%d app_paintable=%d icon=%dx%d\n",
                         min_width, min_height, position == GTK_WIN_POS_NONE,
                         gtk_window_get_deletable(w), gtk_window_is_maximized(w),
                         gtk_window_get_skip_taskbar_hint(w), gtk_window_get_skip_pager_hint(w),
                         gtk_window_get_accept_focus(w), gtk_window_get_focus_on_map(w),
                         gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL,
                         gtk_widget_get_app_paintable(GTK_WIDGET(w)),
                         icon != nullptr ? gdk_pixbuf_get_width(icon) : 0,
                         icon != nullptr ? gdk_pixbuf_get_height(icon) : 0);
            auto again = app.window("main", ws::window_url{about_blank()}).build();
            std::fprintf(stderr, "again=%s\n", again ? "built" : again.error().message.c_str());
            destroy_once_loaded(*built);
            return {};
          },
          context_with_icon()),
      testing::ExitedWithCode(0),
      "^size=800x600 title=Defaults resizable=1 decorated=1 visible=1 modal=0 child_is_view=1 "
      "focus_is_view=1 in_app=1\n"
      "size_request=-1x-1 position_none=1 deletable=1 maximized=0 skip_taskbar=0 skip_pager=0 "
      "accept_focus=1 focus_on_map=1 normal_hint=1 app_paintable=0 icon=2x1\n"
      "again=a window with the label \"main\" already exists\n$");
}

}  // namespace
