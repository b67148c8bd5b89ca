// orlendis-desktop: one window on the public origin.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context_thread.hpp"
#include "orl/assets/embedded_bundle.hpp"
#include "orl/base/fatal.hpp"
#include "orl/manifest/build_context.hpp"
#include "orl/window_shell/application.hpp"
#include "orl/window_shell/renderer.hpp"
#include "setup.hpp"

int main() {
  // The engine reads its renderer switch once, when it starts; this runs before GTK, the engine or
  // any other thread.
  orl::window_shell::choose_renderer();
  try {
    orl::window_shell::app_builder builder;
    builder.setup(&orl::shell::setup_main_window);

    const orl::assets::bundle& bundle = orl::assets::embedded_bundle();
    auto context =
        orl::shell::build_context_on_thread([&bundle] { return orl::build_app_context(&bundle); });
    if (!context) {
      std::fputs("the application context failed during its creation\n", stderr);
      std::fflush(stderr);
      std::_Exit(orl::fatal_exit_status);
    }

    // The loop's status once the last window has closed, or what kept the shell from starting.
    const auto status = std::move(builder).run(*std::move(context));
    if (!status)
      orl::raise_fatal("failed to run Orlendis desktop shell: " + status.error().message);
    return *status;
  } catch (const orl::fatal_exit& exit) {
    return exit.status;
  }
}
