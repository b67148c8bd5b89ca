#pragma once
// International domain names: UTS #46 processing on the library's own Unicode tables, and the URL
// Standard's domain to ASCII and domain to Unicode built on it.

#include <string>
#include <string_view>

#include "orl/base/result.hpp"

namespace orl::url {

// The Unicode version of the IDNA mapping and normalization tables, such as "17.0.0".
std::string_view unicode_version() noexcept;

// UTS #46 options. CheckBidi and CheckJoiners are always on, Transitional_Processing and
// IgnoreInvalidPunycode always off, as the URL Standard runs it.
struct idna_options {
  bool check_hyphens = false;
  bool use_std3_ascii_rules = false;
  bool verify_dns_length = false;  // ToASCII only
};

// UTS #46 ToASCII of `domain` (UTF-8; invalid sequences read as U+FFFD). Fails with "invalid
// international domain name" when processing records an error.
[[nodiscard]] orl::result<std::string> idna_to_ascii(std::string_view domain,
                                                     const idna_options& options = {});

// UTS #46 ToUnicode: the processed domain as UTF-8, and whether an error was recorded.
struct idna_unicode {
  std::string domain;
  bool error = false;
};
idna_unicode idna_to_unicode(std::string_view domain, const idna_options& options = {});

// The URL Standard's domain to ASCII: with `be_strict` false an ASCII domain is only
// ASCII-lowercased; the result must be non-empty and free of forbidden domain code points.
[[nodiscard]] orl::result<std::string> domain_to_ascii(std::string_view domain,
                                                       bool be_strict = false);

// The URL Standard's domain to Unicode: ToUnicode, or `domain` itself when an error was recorded.
std::string domain_to_unicode(std::string_view domain);

}  // namespace orl::url
