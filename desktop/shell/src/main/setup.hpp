#pragma once
// The setup step: opens the main window on the public origin.

#include "orl/base/result.hpp"
#include "orl/window_shell/application.hpp"

namespace orl::shell {

inline constexpr const char* main_window_label = "main";
inline constexpr const char* main_window_title = "Orlendis";

// Resolves the public origin and builds the main window confined to it.
orl::result<void> setup_main_window(orl::window_shell::application& app);

}  // namespace orl::shell
