// orlendis-desktop: one window on the public origin.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context_thread.hpp"
#include "orl/assets/embedded_bundle.hpp"
#include "orl/base/fatal.hpp"
#include "orl/manifest/build_context.hpp"
#include "orl/window_shell/application.hpp"
#include "orl/window_shell/engine_failure.hpp"
#include "orl/window_shell/renderer.hpp"
#include "setup.hpp"

namespace {

// The loop's status once the last window has closed, or the fatal failure that kept the shell
// from starting. Everything it made is released when it returns.
orl::result<int> run_shell() {
  orl::window_shell::app_builder builder;
  builder.setup(&orl::shell::setup_main_window).name("Orlendis desktop shell");

  const orl::assets::bundle& bundle = orl::assets::embedded_bundle();
  auto context =
      orl::shell::build_context_on_thread([&bundle] { return orl::build_app_context(&bundle); });
  if (!context) return orl::unexpected(std::move(context.error()));
  if (!*context) {
    // The context thread has written its report. The process ends here, at once: nothing else is
    // done and nothing else is written.
    std::fputs("the application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(orl::fatal_exit_status);
  }
  return std::move(builder).run(**std::move(context));
}

}  // namespace

int main() {
  // The engine reads its renderer switch once, when it starts; this runs before GTK, the engine or
  // any other thread.
  orl::window_shell::choose_renderer();
  // An error the web engine cannot recover from ends the shell with a report, not a bare trap.
  orl::window_shell::report_engine_failures();
  const auto status = run_shell();
  if (!status) {
    orl::write_fatal_report(status.error());
    return orl::fatal_exit_status;
  }
  return *status;
}
