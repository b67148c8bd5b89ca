#pragma once
// The host parser of the URL Standard (section 3.5) and the address serializers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orl/base/result.hpp"
#include "orl/url/url.hpp"

namespace orl::url::detail {

// A parsed host whose serialization was appended to the caller's buffer.
struct parsed_host {
  host_kind kind = host_kind::empty;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// Parses `input` (a host as written, not yet percent-decoded) and appends its serialization to
// `out`. `is_opaque` selects opaque-host parsing for non-special schemes.
orl::result<parsed_host> parse_host(std::string_view input, bool is_opaque, std::string& out);

// The host parser's "ends in a number" checker (ASCII case does not matter to it).
bool ends_in_a_number(std::string_view input);

// Appends the dotted-decimal form of `address`.
void serialize_ipv4(std::uint32_t address, std::string& out);

// Appends the compressed text form of `address`, without brackets.
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);

// The IPv6 parser alone (input without brackets).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

}  // namespace orl::url::detail
