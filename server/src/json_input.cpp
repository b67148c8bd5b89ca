/*
 * Parses a JSON body after a linear scan has bounded its nesting. The scan comes first so that
 * deeply nested input never reaches the parser, and failures come back as errors, not exceptions.
 */
#include <orl/server/json_input.hpp>

#include <string>

namespace orl::server {

// Counts brackets outside strings without checking that they match. It stops as soon as the limit
// is passed: "[[[" with limit 1 returns 2.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is skipped, so \" does not end the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth around.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

result<nlohmann::json> parse_json_body(std::string_view body, std::size_t max_depth) {
  if (json_nesting_depth(body, max_depth) > max_depth) {
    return orl::fail(error_kind::invalid_input,
                     "JSON nesting is deeper than " + std::to_string(max_depth) + " levels");
  }
  // The parser stops at a NUL byte and ignores what follows; JSON text never holds a raw NUL.
  if (body.find('\0') != std::string_view::npos) {
    return orl::fail(error_kind::parse, "the body is not valid JSON");
  }
  auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false,
                                     /*ignore_comments=*/false);
  if (value.is_discarded()) return orl::fail(error_kind::parse, "the body is not valid JSON");
  return value;
}

}  // namespace orl::server
