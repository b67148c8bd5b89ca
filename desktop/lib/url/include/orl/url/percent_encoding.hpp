#pragma once
// Percent-encoding and -decoding of the URL Standard (section 1.3).

#include <string>
#include <string_view>

namespace orl::url {

// The standard's percent-encode sets, each a superset of the one before it except where noted:
// fragment and query both extend c0_control; special_query extends query.
enum class encode_set { c0_control, fragment, query, special_query, path, userinfo, component };

// UTF-8 percent-encodes `text` (read as UTF-8, invalid sequences as U+FFFD) with `set`.
std::string percent_encode(std::string_view text, encode_set set);

// Percent-decodes `input` to bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace orl::url
