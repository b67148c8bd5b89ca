#pragma once
// Text helpers for URL-shaped input, shared by every part of the shell that reads such text:
// UTF-8 repair as the WHATWG Encoding Standard's decoder does it, and percent-decoding after the
// URL Standard. None of them allocates beyond the string it returns or appends to.

#include <string>
#include <string_view>

#include "orl/base/result.hpp"

namespace orl::url {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD (EF BF BD); NUL is valid.
std::string repair_utf8(std::string_view bytes);

// Appends repair_utf8(bytes) to `out`.
void append_repaired_utf8(std::string_view bytes, std::string& out);

// Percent-decodes `input` to bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

// Appends percent_decode(input) to `out`.
void append_percent_decoded(std::string_view input, std::string& out);

// percent_decode, then repair_utf8: the decoded bytes read as UTF-8 text.
std::string percent_decode_utf8(std::string_view input);

// Percent-decodes `input`, refusing any '%' that is not followed by two hex digits: "truncated
// percent escape" when fewer than two bytes follow it, else "invalid percent escape" (kind parse).
[[nodiscard]] orl::result<std::string> percent_decode_strict(std::string_view input);

}  // namespace orl::url
