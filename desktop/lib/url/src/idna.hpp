#pragma once
// UTS #46 entry points that append to a caller's buffer (the host parser's href).

#include <string>
#include <string_view>

#include "orl/url/idna.hpp"

namespace orl::url::detail {

// ToASCII of well-formed UTF-8 `domain`, appended to `out`; false (and `out` as it was) when
// processing records an error.
bool append_idna_to_ascii(std::string_view domain, const idna_options& options, std::string& out);

// True for the code points the URL Standard forbids in a domain (ASCII only; others are allowed).
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace orl::url::detail
