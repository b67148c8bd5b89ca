/*
 * Validates and repairs UTF-8 and undoes percent escapes. Validation and repair share one sequence
 * scanner, so repair replaces exactly what validation rejects. The lenient decoder copies a
 * malformed escape through unchanged, while the strict one returns a parse error.
 */
#include "orl/url/text.hpp"

#include <cstdint>

#include "percent_encode.hpp"

namespace orl::url {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to how many bytes the decoder
// consumes before it reports an error (the maximal subpart, at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // C0 and C1 could only begin overlong forms, so they reach the final else along with stray
  // continuation bytes and F5 upward.
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    // The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
    // above 0x10FFFF (F4).
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lower || c > upper) {
      // The offending byte is not consumed: E2 82 41 gives bad = 2, so 41 is read again as a
      // letter.
      bad = k;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

bool is_triple(std::string_view s, std::size_t i) noexcept {
  return i + 2 < s.size() && detail::is_hex_digit(s[i + 1]) && detail::is_hex_digit(s[i + 2]);
}

// Requires is_triple to hold, as hex_value does not reject other characters.
char triple_value(std::string_view s, std::size_t i) noexcept {
  return static_cast<char>(detail::hex_value(s[i + 1]) * 16 + detail::hex_value(s[i + 2]));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_repaired_utf8(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      out.append(replacement);
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size, since one bad byte grows into three.
  out.reserve(bytes.size());
  append_repaired_utf8(bytes, out);
  return out;
}

void append_percent_decoded(std::string_view input, std::string& out) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && is_triple(input, i)) {
      out.push_back(triple_value(input, i));
      // Decoded output is not rescanned, so %2541 becomes %41.
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  append_percent_decoded(input, out);
  return out;
}

// Repairs only after the escapes are decoded, since one character may span several, as in %C3%A9.
std::string percent_decode_utf8(std::string_view input) {
  std::string decoded = percent_decode(input);
  if (is_valid_utf8(decoded)) return decoded;
  return repair_utf8(decoded);
}

orl::result<std::string> percent_decode_strict(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '%') {
      out.push_back(input[i]);
      continue;
    }
    // Separates an escape cut off by the end of input, such as %4, from one with wrong digits,
    // such as %zz.
    if (i + 2 >= input.size()) return orl::fail(orl::error_kind::parse, "truncated percent escape");
    if (!is_triple(input, i)) return orl::fail(orl::error_kind::parse, "invalid percent escape");
    out.push_back(triple_value(input, i));
    i += 2;
  }
  return out;
}

}  // namespace orl::url
