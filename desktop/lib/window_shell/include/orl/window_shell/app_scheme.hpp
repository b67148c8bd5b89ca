#pragma once
// The app scheme ("orlendis", host "localhost"): serves the asset bundle on a web context.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "orl/assets/app_request.hpp"
#include "orl/assets/bundle.hpp"
#include "orl/window_shell/scheme_handler.hpp"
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

// The app scheme as a handler of the web environment: each context answers with the window
// origin of its first web view's start URL (scheme://host[:port], the port only when not the
// scheme's default) and `extra_headers`. `assets` and `pool` must outlive the contexts.
std::unique_ptr<scheme_handler> app_scheme_handler(
    const orl::assets::bundle& assets,
    std::optional<std::map<std::string, std::string>> extra_headers, task_pool& pool);

}  // namespace orl::window_shell
