#include "client_url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace orl::shell {

namespace {

// Well-formed UTF-8 (Unicode 15, table 3-7): no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const auto byte = [&](size_t at) { return static_cast<std::uint8_t>(text[at]); };
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const std::uint8_t next = byte(i + k);
      const std::uint8_t min = k == 1 ? low : std::uint8_t{0x80};
      const std::uint8_t max = k == 1 ? high : std::uint8_t{0xBF};
      if (next < min || next > max) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

orl::result<orl::url::url> client_url() {
  const char* value = std::getenv(public_url_variable);
  // The empty string counts as set; only an absent or non-UTF-8 value falls back.
  const std::string_view text =
      value != nullptr && is_valid_utf8(value) ? std::string_view(value) : default_public_url;

  auto parsed = orl::url::parse(text);
  if (!parsed) return orl::unexpected(std::move(parsed.error()));

  const orl::url::url& url = *parsed;
  const bool accepted = url.scheme() == "https" && url.has_host() && url.path() == "/" &&
                        !url.query().has_value() && !url.fragment().has_value();
  if (!accepted) return orl::fail(orl::error_kind::invalid_input, invalid_public_url_message);
  return parsed;
}

}  // namespace orl::shell
