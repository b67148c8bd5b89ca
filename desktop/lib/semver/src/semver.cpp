/*
 * Parses, orders and prints semantic versions. Parsing walks the text once from left to right with
 * a shared position: three core numbers, then an optional pre-release, then optional build
 * metadata, and nothing may remain. Identifiers stay as text with a numeric flag set by the
 * parser, which the ordering relies on instead of examining the text again. Errors carry the whole
 * input and a zero-based position.
 */
#include "orl/semver/semver.hpp"

#include <algorithm>
#include <limits>

namespace orl::semver {
namespace {

bool is_digit(char c) {
  // Plain range checks do not depend on the locale and accept negative char values, for which
  // std::isdigit is undefined.
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

orl::unexpected parse_error(std::string_view text, std::size_t at, std::string_view what) {
  std::string message = "invalid semantic version \"";
  message.append(text);
  message += "\": ";
  message.append(what);
  message += " at position ";
  message += std::to_string(at);
  return orl::fail(orl::error_kind::parse, std::move(message));
}

// Reads one <numeric identifier> of the version core starting at `pos`.
orl::result<std::uint64_t> parse_core_number(std::string_view text, std::size_t& pos,
                                             std::string_view name) {
  // Kept so that errors point at the number's first character, while pos moves on to the first
  // character after it for the caller.
  const std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. The maximum is
    // 18446744073709551615: after 1844674407370955161 a final 5 still fits, but for a 6 the limit
    // drops to 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return parse_error(text, start, std::string(name) + " version is too large");
    }
    value = value * 10 + digit;
    ++pos;
  }
  if (pos == start) return parse_error(text, start, std::string("expected ") + std::string(name));
  // A lone "0" has length 1 and passes; "01" is refused.
  if (pos - start > 1 && text[start] == '0') {
    return parse_error(text, start, std::string(name) + " version has a leading zero");
  }
  return value;
}

// Splits `part` (the text after "-" or "+") into dot-separated identifiers, checking each.
// `offset` is the position of `part` within `text`, for messages.
orl::result<std::vector<std::string_view>> split_identifiers(std::string_view text,
                                                             std::string_view part,
                                                             std::size_t offset,
                                                             std::string_view kind) {
  // The views point into the caller's text, so they are valid only as long as it is; parse copies
  // them into strings.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view item =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches an empty part and a trailing dot. In "1.0.0-a..b" the part begins at 6 and the
    // empty item at 2 within it, so the error names position 8.
    if (item.empty()) {
      return parse_error(text, offset + start,
                         std::string("empty ") + std::string(kind) + " identifier");
    }
    for (std::size_t i = 0; i < item.size(); ++i) {
      if (!is_identifier_char(item[i])) {
        return parse_error(text, offset + start + i,
                           std::string("invalid character in ") + std::string(kind));
      }
    }
    out.push_back(item);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool all_digits(std::string_view s) {
  // True for an empty view as well, but the splitter has already refused empty identifiers.
  return std::all_of(s.begin(), s.end(), is_digit);
}

// Numeric identifiers carry no leading zeros, so a longer one is larger.
std::weak_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Comparing text instead of converting it leaves no upper limit on the number: "9" is below "10"
  // by length, and "19" is below "20" by character order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

}  // namespace

orl::result<version> parse(std::string_view text) {
  version v;
  std::size_t pos = 0;
  auto major = parse_core_number(text, pos, "major");
  if (!major) return tl::unexpected(major.error());
  v.major = *major;
  // The pointers let one loop fill minor and patch, each with its required dot. For "1.2" the
  // second round finds the end of the text and reports the missing dot at position 3.
  for (auto [field, name] : {std::pair{&v.minor, "minor"}, std::pair{&v.patch, "patch"}}) {
    if (pos >= text.size() || text[pos] != '.') {
      return parse_error(text, pos, std::string("expected \".\" before ") + name);
    }
    ++pos;
    auto number = parse_core_number(text, pos, name);
    if (!number) return tl::unexpected(number.error());
    *field = *number;
  }

  // Found first because it ends the pre-release: in "1.0.0-rc.1+5" the pre-release spans positions
  // 6 to 9. A hyphen after the plus belongs to the build metadata, as in "1.0.0+a-b", where the
  // next branch is skipped.
  const std::size_t plus = text.find('+', pos);
  if (pos < text.size() && text[pos] == '-') {
    const std::size_t begin = pos + 1;
    const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
    auto items = split_identifiers(text, text.substr(begin, end - begin), begin, "pre-release");
    if (!items) return tl::unexpected(items.error());
    std::size_t at = begin;
    for (std::string_view item : *items) {
      const bool numeric = all_digits(item);
      // Only all-digit identifiers fall under this rule: "01" is refused, while "0" and "0a1"
      // pass. Build metadata has no such check, so "+001" is accepted.
      if (numeric && item.size() > 1 && item[0] == '0') {
        return parse_error(text, at, "numeric pre-release identifier has a leading zero");
      }
      v.pre_release.push_back(identifier{std::string(item), numeric});
      // The extra 1 steps over the dot: after "rc" at position 6, the next identifier is at 9.
      at += item.size() + 1;
    }
    pos = end;
  }
  if (pos < text.size() && text[pos] == '+') {
    // Takes everything up to the end, so a second plus is refused by the splitter as an invalid
    // character.
    auto items = split_identifiers(text, text.substr(pos + 1), pos + 1, "build metadata");
    if (!items) return tl::unexpected(items.error());
    for (std::string_view item : *items)
      v.build.emplace_back(item);
    pos = text.size();
  }
  // Catches text that starts neither part, such as the "x" at position 5 of "1.2.3x".
  if (pos != text.size()) return parse_error(text, pos, "unexpected character");
  return v;
}

std::weak_ordering precedence(const version& a, const version& b) noexcept {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts before the normal version (SemVer 11.3).
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // At least one list is empty here, so equal sizes mean that both are.
    return b.pre_release.size() == a.pre_release.size() ? std::weak_ordering::equivalent
           : a.pre_release.empty()                      ? std::weak_ordering::greater
                                                        : std::weak_ordering::less;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const identifier& x = a.pre_release[i];
    const identifier& y = b.pre_release[i];
    // Two numeric identifiers compare by value, so "2" is below "11"; as plain text the order
    // would be reversed. Two alphanumeric ones compare by character.
    if (x.numeric && y.numeric) {
      if (auto c = compare_numeric(x.text, y.text); c != 0) return c;
    } else if (x.numeric != y.numeric) {
      // Numeric identifiers have lower precedence than alphanumeric ones (SemVer 11.4.3).
      return x.numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    } else if (auto c = x.text.compare(y.text) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(const version& v) {
  std::string out =
      std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) {
    // The first identifier brings the hyphen and later ones a dot, so an empty list adds nothing.
    // Identifiers are written unchecked, so a version built by hand must already hold valid ones
    // to be parsed again.
    out += i == 0 ? '-' : '.';
    out += v.pre_release[i].text;
  }
  for (std::size_t i = 0; i < v.build.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += v.build[i];
  }
  return out;
}

}  // namespace orl::semver
