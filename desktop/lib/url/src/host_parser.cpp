/*
 * Turns the host text of a URL into a typed result while appending its canonical text to the
 * caller's buffer, which usually already holds the start of the href. parse_host picks one of
 * three routes: bracketed input goes to the IPv6 parser, hosts of non-special schemes are only
 * checked and encoded, and the rest is percent-decoded and converted to an ASCII domain. A domain
 * whose last label looks numeric must then parse as IPv4, and its text is replaced by the dotted
 * form. The address parsers return nullopt on bad input, and parse_host turns that into an error
 * message.
 */
#include "host_parser.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "idna.hpp"
#include "orl/url/text.hpp"
#include "percent_encode.hpp"

namespace orl::url::detail {

namespace {

constexpr std::string_view msg_idna = "invalid international domain name";
constexpr std::string_view msg_domain_char = "invalid domain character";
constexpr std::string_view msg_ipv4 = "invalid IPv4 address";
constexpr std::string_view msg_ipv6 = "invalid IPv6 address";

orl::unexpected host_failure(std::string_view message) {
  return orl::fail(orl::error_kind::parse, std::string(message));
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr std::array<bool, 256> forbidden_domain_table() {
  std::array<bool, 256> t{};
  for (std::size_t b = 0; b < 256; ++b)
    t[b] = detail::is_forbidden_domain_code_point(static_cast<char32_t>(b));
  return t;
}

// Evaluated at compile time, so the domain loops need one lookup per byte. Entries from 0x80 up
// are false, as the forbidden code points are all ASCII.
constexpr std::array<bool, 256> forbidden_domain_bytes = forbidden_domain_table();

// The domain to ASCII algorithm (URL Standard 3.5) with beStrict false, appended to `out`. An
// ASCII domain is only lower-cased; any other goes through UTS #46 ToASCII. `ascii` tells which.
orl::result<void> domain_to_ascii(std::string_view domain, std::string& out, bool& ascii) {
  const std::size_t start = out.size();
  out.append(domain);
  char* dest = out.data() + start;
  unsigned char seen = 0;
  bool forbidden = false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    // Read from the input, not from the copy just stored: loading those bytes back would stall.
    const auto b = static_cast<unsigned char>(domain[i]);
    // The OR of all bytes stays below 0x80 only if no byte has its high bit set, so one test after
    // the loop decides whether the domain is ASCII.
    seen |= b;
    forbidden |= forbidden_domain_bytes[b];
    dest[i] = ascii_lower(static_cast<char>(b));
  }
  ascii = seen < 0x80;
  if (!ascii) {
    // The lower-cased copy is useless for a non-ASCII domain and is dropped, because the
    // conversion appends its own result at the same place.
    out.resize(start);
    if (!append_idna_to_ascii(domain, idna_options{}, out)) return host_failure(msg_idna);
    // The check starts afresh on the converted text, since mapping can produce ASCII characters
    // that the input lacked: a fullwidth percent sign becomes '%'.
    forbidden = false;
    for (std::size_t i = start; i < out.size(); ++i)
      forbidden = forbidden || forbidden_domain_bytes[static_cast<unsigned char>(out[i])];
  }
  // An empty result is an error as well. Cutting back to `start` leaves the caller's buffer as it
  // was.
  if (out.size() == start || forbidden) {
    out.resize(start);
    return host_failure(msg_idna);
  }
  return {};
}

// The IPv4 number parser: nullopt on failure, otherwise the value saturated above 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // A bare "0x" leaves no digits and so parses as 0.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // A lone "0" stays decimal because of the size test, while "08" is read as octal and fails on
    // the digit 8.
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t saturated = std::uint64_t{1} << 33;
  for (const char c : input) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping at 2^33 keeps long digit strings from wrapping around, and the clamped value still
    // exceeds every limit that parse_ipv4 tests, the largest being 2^32.
    if (value > saturated) value = saturated;
  }
  return value;
}

// The IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is allowed, so "1.2.3.4." is accepted; a second one leaves an empty part,
  // which fails.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = input.find('.', pos);
    const std::string_view part =
        input.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last number fills all the bytes the earlier ones leave: with one part it must be below
  // 2^32, with four below 2^8.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  // Earlier parts take the high bytes in order: "1.2.3" gives 1 << 24, plus 2 << 16, plus 3, which
  // is 1.2.0.3.
  for (std::size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Opaque-host parsing: forbidden host code points fail, the rest is C0-control encoded.
orl::result<void> parse_opaque_host(std::string_view input, std::string& out) {
  for (const char c : input) {
    if (detail::is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return host_failure(msg_domain_char);
  }
  append_encoded(out, input, c0_control_set);
  return {};
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // Every IPv4 number, decimal, octal or hexadecimal, starts with a digit.
  if (last.empty() || last[0] < '0' || last[0] > '9') return false;
  bool digits = true;
  for (const char c : last)
    digits = digits && c >= '0' && c <= '9';
  // All-digit labels count even if they are no valid number. "09" thus reaches parse_ipv4 and
  // fails there instead of passing as a domain.
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reads past the end give -1, which equals no byte, so the lookahead below needs no bounds
  // checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The "::" itself takes one zero piece, and `compress` holds the index of the piece after
      // it.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to an embedded IPv4 address, so they are read
      // again as decimal. It fills two pieces, hence the limit of 6 on the index.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            // A leading zero is rejected: "0" is fine, "01" is not.
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' may not end the address, though "1::" may, because its second ':' is still
      // unread here.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Pieces read after the "::" move to the end, last one first, and zeros take their place. For
    // "1::2", `compress` is 2 and `piece` is 3, so one swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned octet = (address >> (8 * i)) & 0xFF;
    if (octet >= 100) out.push_back(static_cast<char>('0' + octet / 100));
    if (octet >= 10) out.push_back(static_cast<char>('0' + octet / 10 % 10));
    out.push_back(static_cast<char>('0' + octet % 10));
    if (i != 0) out.push_back('.');
  }
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of at least two zero pieces is compressed.
  std::size_t best_start = 8;
  // Starting at 1 with a strict comparison below means a lone zero piece is never compressed and
  // the earliest of equal runs wins. A `best_start` of 8 stands for no run.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char lower_hex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before the run has already written its ':', so one more completes the "::"; only
      // a run at index 0 writes both.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is always written, so a zero piece prints as
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(lower_hex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

orl::result<parsed_host> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  parsed_host result;
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return host_failure(msg_ipv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return host_failure(msg_ipv6);
    result.kind = host_kind::ipv6;
    result.ipv6 = *address;
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    return result;
  }
  if (is_opaque) {
    auto opaque = parse_opaque_host(input, out);
    if (!opaque) return orl::unexpected(std::move(opaque.error()));
    result.kind = input.empty() ? host_kind::empty : host_kind::opaque;
    return result;
  }
  // Percent-decode, then read the bytes as UTF-8 with invalid sequences as U+FFFD.
  std::string decoded;
  // `domain` views the input unless a '%' forces decoding, and then views `decoded`, which must
  // outlive it. Only the decoded bytes are checked, as parse() has already repaired the UTF-8 of
  // its input.
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    append_percent_decoded(input, decoded);
    if (!is_valid_utf8(decoded)) decoded = repair_utf8(decoded);
    domain = decoded;
  }
  const std::size_t start = out.size();
  bool was_ascii = false;
  auto converted = domain_to_ascii(domain, out, was_ascii);
  if (!converted) return orl::unexpected(std::move(converted.error()));
  const std::string_view ascii_domain(out.data() + start, out.size() - start);
  // For an ASCII domain the check reads the input, which is the result but for letter case (the
  // check ignores case), instead of the bytes just stored.
  if (ends_in_a_number(was_ascii ? domain : ascii_domain)) {
    const auto address = parse_ipv4(ascii_domain);
    out.resize(start);
    if (!address) return host_failure(msg_ipv4);
    result.kind = host_kind::ipv4;
    result.ipv4 = *address;
    serialize_ipv4(*address, out);
    return result;
  }
  result.kind = host_kind::domain;
  return result;
}

}  // namespace orl::url::detail
