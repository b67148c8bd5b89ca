#pragma once
// Downloads: saved without a prompt into the user's download directory under a free name.

#include <filesystem>
#include <optional>

#include "orl/xdg/dirs.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orl::window_shell {

// XDG_DOWNLOAD_DIR when configured, else the current directory, else nothing.
std::optional<std::filesystem::path> download_base_dir(const orl::xdg::environment& env);

// Handles every download the context starts: the destination is the first free candidate of the
// download naming rule; a download with no base directory is cancelled.
void connect_downloads(WebKitWebContext* context);

}  // namespace orl::window_shell
