#pragma once
// The per-user site-data directory of the web views: the user's local data directory joined with
// the application identifier.

#include <filesystem>
#include <optional>
#include <string_view>

#include "orl/base/result.hpp"
#include "orl/xdg/dirs.hpp"

namespace orl::window_shell {

// Resolves the site-data directory and creates it when nothing is there: missing parents with the
// usual mode, the directory itself 0700 (it holds session cookies in plain text). Nothing (and a
// recorded diagnostic) when no home directory can be found; an error with the operating system's
// text when creation fails or something other than a directory is in the way.
orl::result<std::optional<std::filesystem::path>> prepare_site_data_dir(
    const orl::xdg::environment& env, std::string_view identifier);

}  // namespace orl::window_shell
