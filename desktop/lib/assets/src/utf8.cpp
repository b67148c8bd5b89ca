/*
 * Decodes percent escapes and turns any byte sequence into valid UTF-8. percent_decode_utf8 first
 * collects raw bytes and repairs only the finished string, because one character may be spread
 * over several escapes: "%C3%A9" is a single letter, yet neither byte is valid alone.
 */
#include "orl/assets/lookup.hpp"

namespace orl::assets {

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd";

constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  while (i < n) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode Table 3-7).
    std::size_t need = 0;
    // The narrowed ranges shut out overlong forms (e0, f0), surrogates (ed) and values above
    // U+10FFFF (f4).
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      need = 2;
      if (lead == 0xe0) lower = 0xa0;
      if (lead == 0xed) upper = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      need = 3;
      if (lead == 0xf0) lower = 0x90;
      if (lead == 0xf4) upper = 0x8f;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      const std::uint8_t b = byte(i + k);
      const std::uint8_t lo = k == 1 ? lower : 0x80;
      const std::uint8_t hi = k == 1 ? upper : 0xbf;
      if (b < lo || b > hi) break;
    }
    // k counts the lead and the accepted bytes. For e2 82 41 it stops at 2 of 3: one replacement
    // is written, and 41 is read afresh as 'A'.
    if (k == need + 1) {
      out.append(text.substr(i, k));
    } else {
      out += replacement;  // one replacement for the maximal subpart consumed
    }
    i += k;
  }
  return out;
}

std::string percent_decode_utf8(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape such as "%4" or "%zz" stays as written. Decoded output is
    // not scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return sanitize_utf8(decoded);
}

}  // namespace orl::assets
