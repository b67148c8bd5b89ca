// UTS #46 alone on arbitrary bytes: whatever ToASCII accepts must come back unchanged through
// ToUnicode and ToASCII again, with the URL Standard's options and with the strict ones, and the
// URL Standard's domain to ASCII must round-trip through its domain to Unicode the same way.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orl/url/idna.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void check_round_trip(std::string_view input, const orl::url::idna_options& options) {
  const auto ascii = orl::url::idna_to_ascii(input, options);
  if (!ascii) return;
  if (!is_ascii(*ascii)) fail("ToASCII gave non-ASCII", input, *ascii);
  const auto unicode = orl::url::idna_to_unicode(*ascii, options);
  if (unicode.error) fail("ToUnicode refused what ToASCII gave", *ascii, unicode.domain);
  const auto again = orl::url::idna_to_ascii(unicode.domain, options);
  if (!again) fail("ToASCII refused what ToUnicode gave", *ascii, unicode.domain);
  if (*again != *ascii) fail("ToASCII(ToUnicode(x)) differs from x", *ascii, *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(input, {});
  check_round_trip(input, {true, true, true});

  if (const auto domain = orl::url::domain_to_ascii(input)) {
    const std::string unicode = orl::url::domain_to_unicode(*domain);
    const auto again = orl::url::domain_to_ascii(unicode);
    if (!again) fail("domain to ASCII refused its own domain to Unicode", *domain, unicode);
    if (*again != *domain) fail("domain to ASCII did not round-trip", *domain, *again);
  }
  return 0;
}
