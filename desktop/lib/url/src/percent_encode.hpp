#pragma once
// The percent-encode sets of the URL Standard (section 1.3), as byte tables. Every byte of a
// non-ASCII code point's UTF-8 form is above 0x7E and so in every set, which is why encoding the
// UTF-8 bytes one by one equals encoding the code points.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orl::url::detail {

using encode_set = std::array<bool, 256>;

constexpr encode_set make_c0_control_set() {
  encode_set set{};
  for (std::size_t b = 0; b < 256; ++b)
    set[b] = b < 0x20 || b > 0x7E;
  return set;
}

constexpr encode_set extend(encode_set set, std::string_view extra) {
  for (const char c : extra)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}

inline constexpr encode_set c0_control_set = make_c0_control_set();
inline constexpr encode_set fragment_set = extend(c0_control_set, " \"<>`");
inline constexpr encode_set query_set = extend(c0_control_set, " \"#<>");
inline constexpr encode_set special_query_set = extend(query_set, "'");
inline constexpr encode_set path_set = extend(query_set, "?^`{}");
inline constexpr encode_set userinfo_set = extend(path_set, "/:;=@[\\]^|");
inline constexpr encode_set component_set = extend(userinfo_set, "$%&+,");

inline constexpr char upper_hex[] = "0123456789ABCDEF";

// Appends byte `b`, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char b, const encode_set& set) {
  if (set[b]) {
    const char triple[3] = {'%', upper_hex[b >> 4], upper_hex[b & 0xF]};
    out.append(triple, 3);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

inline void append_encoded(std::string& out, std::string_view bytes, const encode_set& set) {
  for (const char c : bytes)
    append_encoded(out, static_cast<unsigned char>(c), set);
}

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace orl::url::detail
