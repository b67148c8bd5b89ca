#include "setup.hpp"

#include "client_url.hpp"
#include "load_report.hpp"
#include "navigation_guard.hpp"
#include "orl/window_shell/application.hpp"

namespace orl::shell {

orl::result<void> setup_main_window(orl::window_shell::application& app) {
  auto url = client_url();
  if (!url) return orl::unexpected(std::move(url.error()));
  navigation_guard guard(url->get_origin());

  auto built = app.window(main_window_label, orl::window_shell::window_url{*std::move(url)})
                   .title(main_window_title)
                   .navigation_hook(std::move(guard))
                   .build();
  if (!built) return orl::unexpected(std::move(built.error()));
  report_refused_ports(built->web_view);
  // The handles are borrowed; the application owns the window from here on.
  return {};
}

}  // namespace orl::shell
