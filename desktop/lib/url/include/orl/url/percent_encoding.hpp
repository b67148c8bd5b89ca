#pragma once
// Percent-encoding of the URL Standard (section 1.3); decoding is in text.hpp.

#include <string>
#include <string_view>

#include "orl/url/text.hpp"  // percent_decode

namespace orl::url {

// The standard's percent-encode sets, each a superset of the one before it except where noted:
// fragment and query both extend c0_control; special_query extends query.
enum class encode_set { c0_control, fragment, query, special_query, path, userinfo, component };

// UTF-8 percent-encodes `text` (read as UTF-8, invalid sequences as U+FFFD) with `set`.
std::string percent_encode(std::string_view text, encode_set set);

}  // namespace orl::url
