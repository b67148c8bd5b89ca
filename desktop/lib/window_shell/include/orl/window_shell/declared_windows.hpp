#pragma once
// The windows the manifest declares, opened when the application is ready, before the setup step.

#include <functional>
#include <string>
#include <vector>

#include "orl/app_context/manifest.hpp"
#include "orl/base/result.hpp"
#include "orl/window_shell/window.hpp"

namespace orl::window_shell {

// Makes the builder of a window known by `label` whose web view starts at `url`.
using window_maker = std::function<window_builder(std::string label, window_url url)>;

// Opens each declared window in order with its title, size and flags; an absolute URL is loaded as
// it is, anything else is a path on the app scheme's origin (its root when absent). The first one
// that cannot be opened stops the rest, and its error names the window's label. Main thread only.
orl::result<void> open_declared_windows(const std::vector<orl::window_settings>& declared,
                                        const window_maker& make);

}  // namespace orl::window_shell
