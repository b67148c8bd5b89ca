#pragma once
// The public origin: which HTTPS origin the shell shows.

#include "orl/base/result.hpp"
#include "orl/url/url.hpp"

namespace orl::shell {

// Read when the variable is unset or not valid UTF-8.
inline constexpr const char* default_public_url = "https://localhost";
inline constexpr const char* public_url_variable = "ORLENDIS_PUBLIC_URL";
inline constexpr const char* invalid_public_url_message =
    "ORLENDIS_PUBLIC_URL must be an HTTPS origin with no path or query";

// Parses ORLENDIS_PUBLIC_URL (or the default) and accepts only an https URL with the path "/",
// no query and no fragment. Returns the parser's error unchanged when it does not parse.
orl::result<orl::url::url> client_url();

}  // namespace orl::shell
