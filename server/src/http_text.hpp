#pragma once
// Small pieces of HTTP text handling shared by the transport and the routes.

#include <optional>
#include <string>
#include <string_view>

#include "http_message.hpp"

namespace orl::server {

// Without the spaces and tabs HTTP allows around header values and list items.
std::string_view trim(std::string_view s);

// ASCII lower case.
std::string ascii_lower(std::string_view s);
bool iequal(std::string_view a, std::string_view b);

// Control characters as \xHH, so that a logged path cannot forge log lines.
std::string printable(std::string_view text);

// The path of an origin-form request target ("/a%20b?q" -> "/a b"), or nothing when an escape
// is malformed or decodes to NUL.
std::optional<std::string> decode_request_path(std::string_view target);

// Whether the request declares a JSON body (parameters such as charset allowed).
bool is_json_content_type(const http_request& request);

// The value of the named cookie in the request's Cookie headers, if present.
std::optional<std::string> cookie_value(const http_request& request, std::string_view name);

}  // namespace orl::server
