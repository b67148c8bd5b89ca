#pragma once
// The app scheme ("orlendis", host "localhost"): serves the asset bundle on a web context.
//
// Wiring: the web view's creation calls register_app_scheme() once per web context, on the main
// thread, with the window origin of the main window's start URL (scheme://host[:port], the port
// only when not the scheme's default) and the application's task pool.

#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <string>

#include <orl/assets/app_request.hpp>
#include <orl/assets/bundle.hpp>

#include "orl/window_shell/task_pool.hpp"

namespace orl::window_shell {

// The app scheme's settings: `window_origin` and the manifest's extra headers (none when absent).
orl::assets::app_scheme_settings app_scheme_settings_of(
    std::string window_origin,
    const std::optional<std::map<std::string, std::string>>& extra_headers);

// Registers the app scheme on `context` and marks it secure, so that pages of the public origin
// may address it. Lookups and decoding run on `pool`; requests complete on the main thread.
// `assets` and `pool` must outlive the context. Main thread only.
void register_app_scheme(WebKitWebContext* context, const orl::assets::bundle& assets,
                         orl::assets::app_scheme_settings settings, task_pool& pool);

}  // namespace orl::window_shell
