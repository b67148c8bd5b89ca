#pragma once
// Content types from a body's first bytes: a table of the usual file signatures (magic numbers).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orl::sniff {

// The content type whose signature `head` begins with (HTML, XML and shell scripts among the
// text formats; "text/plain" for a text byte-order mark), or nothing when none matches.
std::optional<std::string_view> content_type(std::span<const std::uint8_t> head) noexcept;

}  // namespace orl::sniff
