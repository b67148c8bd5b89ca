// Punycode (RFC 3492) with the RFC's parameters and overflow checks on 32-bit arithmetic.

#include <cstdint>
#include <limits>

#include "code_points.hpp"

namespace orl::url::detail {

namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 0x80;
constexpr std::uint32_t max_int = std::numeric_limits<std::uint32_t>::max();

// Computes the bias for the next delta. The division by 700 for a first delta, or by 2 otherwise,
// precedes the growth by delta / points, so the sum cannot overflow.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((base - t_min) * t_max) / 2) {
    delta /= base - t_min;
    k += base;
  }
  return k + (base - t_min + 1) * delta / (delta + skew);
}

// Clamps k - bias to 1..26. Testing k <= bias first also keeps the unsigned subtraction from
// wrapping.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return t_min;
  if (k >= bias + t_max) return t_max;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
}

std::uint32_t decode_digit(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  // One past the highest digit, 35, so the caller rejects it with digit >= base.
  return base;
}

}  // namespace

// Appends to `out` without clearing it, so a false return can leave partial output behind.
bool punycode_encode(std::u32string_view label, std::string& out) {
  std::uint32_t basic = 0;
  for (const char32_t c : label) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  if (basic > 0) out.push_back('-');
  std::uint32_t n = initial_n;
  std::uint32_t delta = 0;
  std::uint32_t bias = initial_bias;
  for (std::uint32_t handled = basic; handled < label.size();) {
    char32_t m = 0x10FFFF + 1;
    for (const char32_t c : label)
      if (c >= n && c < m) m = c;
    // Dividing instead of multiplying tests the next line's product and sum without overflowing.
    if ((m - n) > (max_int - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : label) {
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      // For "bücher" delta is 124 * 6 + 1 = 745, written as the digits 10, 21, 0, which gives
      // "bcher-kva".
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return true;
}

bool punycode_decode(std::u32string_view label, code_points& out) {
  out.clear();
  // The last hyphen ends the literal part. With none, or only one at index 0, basic is 0 and
  // digits start at once; a leading hyphen then fails as a digit.
  std::size_t basic = label.rfind(U'-');
  if (basic == std::u32string_view::npos) basic = 0;
  for (std::size_t j = 0; j < basic; ++j) {
    if (label[j] >= 0x80) return false;
    out.push_back(label[j]);
  }
  std::uint32_t n = initial_n;
  std::uint32_t i = 0;
  std::uint32_t bias = initial_bias;
  for (std::size_t in = basic > 0 ? basic + 1 : 0; in < label.size();) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (in >= label.size()) return false;
      const std::uint32_t digit = decode_digit(label[in++]);
      if (digit >= base) return false;
      if (digit > (max_int - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > max_int / (base - t)) return false;
      w *= base - t;
    }
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    // i was incremented after the previous insertion, so old_i is 0 only on the first pass.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > max_int - n) return false;
    // The quotient advances the code point and the remainder is the insert position: 745 with
    // length 6 gives 128 + 124 = 0xFC at index 1.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(i, n);
    ++i;
  }
  return true;
}

}  // namespace orl::url::detail
