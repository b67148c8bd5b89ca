#pragma once
// UTF-8 repair: the WHATWG Encoding Standard's UTF-8 decoder, which replaces each maximal invalid
// subsequence with U+FFFD.

#include <string>
#include <string_view>

namespace orl::url::detail {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out` with every invalid sequence replaced by U+FFFD (EF BF BD).
void append_repaired_utf8(std::string_view bytes, std::string& out);

}  // namespace orl::url::detail
