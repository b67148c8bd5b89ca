#pragma once
// Request bodies as JSON: parsed strictly (no comments, no trailing commas, valid UTF-8), with the
// nesting depth checked before parsing, because serialising a very deep value overflows the stack.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include <orl/base/result.hpp>

namespace orl::server {

// The deepest nesting of arrays and objects in a JSON text; brackets inside strings do not count.
// Stops counting once past limit, so the cost stays linear.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// The parsed body. Failures: error_kind::parse for text that is not JSON, error_kind::invalid_input
// for nesting deeper than max_depth (an object at the top counts as depth 1).
result<nlohmann::json> parse_json_body(std::string_view body, std::size_t max_depth);

}  // namespace orl::server
