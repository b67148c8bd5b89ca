#pragma once
// UTS #46 entry points that append to a caller's buffer (the host parser's href).

#include <string>
#include <string_view>

#include "orl/url/idna.hpp"

namespace orl::url::detail {

// ToASCII of well-formed UTF-8 `domain`, appended to `out`; false (and `out` as it was) when
// processing records an error.
bool append_idna_to_ascii(std::string_view domain, const idna_options& options, std::string& out);

// The URL Standard's forbidden host code points.
constexpr bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The URL Standard's forbidden domain code points (all ASCII; every other code point is allowed).
constexpr bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace orl::url::detail
