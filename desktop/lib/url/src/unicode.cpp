/*
 * Checks and repairs UTF-8 through one classifier, which judges the sequence starting at a given
 * index. Both public functions walk the input front to back, stepping by the length it returns. On
 * a 0 the validator stops, while the repairer appends U+FFFD and skips `bad` bytes.
 */
#include "unicode.hpp"

#include <cstdint>

namespace orl::url::detail {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to how many bytes the decoder
// consumes before it reports an error (the maximal subpart, at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the final branch with `bad`
  // still 1.
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    // After E0, a second byte below A0 would be overlong; after ED, one above 9F would encode a
    // surrogate.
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
      // The offending byte is left unconsumed: E2 82 41 gives `bad` = 2, and 41 is then decoded
      // afresh as "A".
      bad = k;
      return 0;
    }
    // Only the second byte has a lead-specific range.
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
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
      // `bad` is at least 1, so the loop always advances.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
}

}  // namespace orl::url::detail
