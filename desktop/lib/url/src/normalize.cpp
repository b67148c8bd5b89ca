// NFC after UAX #15: full canonical decomposition, canonical ordering, canonical composition.
// Hangul syllables are decomposed and composed arithmetically.

#include <algorithm>

#include "code_points.hpp"

namespace orl::url::detail {

namespace {

constexpr char32_t hangul_s_base = 0xAC00;
constexpr char32_t hangul_l_base = 0x1100;
constexpr char32_t hangul_v_base = 0x1161;
constexpr char32_t hangul_t_base = 0x11A7;
constexpr char32_t hangul_l_count = 19;
constexpr char32_t hangul_v_count = 21;
constexpr char32_t hangul_t_count = 28;
constexpr char32_t hangul_n_count = hangul_v_count * hangul_t_count;
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n_count;

unsigned combining_class(char32_t c) {
  return c < 0x300 ? 0 : combining_class_of(properties_of(c));
}

void decompose_into(char32_t c, code_points& out) {
  if (c >= hangul_s_base && c < hangul_s_base + hangul_s_count) {
    const char32_t index = c - hangul_s_base;
    out.push_back(hangul_l_base + index / hangul_n_count);
    out.push_back(hangul_v_base + index % hangul_n_count / hangul_t_count);
    if (index % hangul_t_count != 0) out.push_back(hangul_t_base + index % hangul_t_count);
    return;
  }
  const auto parts = c < 0xC0
                         ? std::u32string_view{}
                         : sequence_of(c, ucd::data.decompositions, ucd::data.decomposition_pool);
  if (parts.empty()) {
    out.push_back(c);
  } else {
    out.append(parts);
  }
}

char32_t compose_pair(char32_t first, char32_t second) {
  if (first >= hangul_l_base && first < hangul_l_base + hangul_l_count && second >= hangul_v_base &&
      second < hangul_v_base + hangul_v_count) {
    return hangul_s_base +
           ((first - hangul_l_base) * hangul_v_count + second - hangul_v_base) * hangul_t_count;
  }
  if (first >= hangul_s_base && first < hangul_s_base + hangul_s_count &&
      (first - hangul_s_base) % hangul_t_count == 0 && second > hangul_t_base &&
      second < hangul_t_base + hangul_t_count) {
    return first + (second - hangul_t_base);
  }
  const std::uint64_t key = std::uint64_t{first} << 21 | second;
  const auto& pairs = ucd::data.compositions;
  const auto it =
      std::lower_bound(pairs.begin(), pairs.end(), key,
                       [](const auto& e, std::uint64_t value) { return e.key < value; });
  return it != pairs.end() && it->key == key ? it->composite : 0;
}

// The quick check: true when `text` is certainly NFC already.
bool quick_nfc(std::u32string_view text) {
  unsigned last_class = 0;
  for (const char32_t c : text) {
    if (c < 0x300) {
      last_class = 0;
      continue;
    }
    const std::uint32_t props = properties_of(c);
    const unsigned cc = combining_class_of(props);
    if ((cc != 0 && last_class > cc) || nfc_quick_check_of(props) != ucd::quick_check::yes) {
      return false;
    }
    last_class = cc;
  }
  return true;
}

}  // namespace

void normalize_nfc(code_points& text) {
  if (quick_nfc(text.view())) return;
  code_points work;
  for (std::size_t i = 0; i < text.size(); ++i)
    decompose_into(text[i], work);
  // Canonical ordering: a stable sort by combining class within each run of non-starters.
  for (std::size_t i = 1; i < work.size(); ++i) {
    const char32_t c = work[i];
    const unsigned cc = combining_class(c);
    if (cc == 0) continue;
    std::size_t j = i;
    while (j > 0 && combining_class(work[j - 1]) > cc) {
      work[j] = work[j - 1];
      --j;
    }
    work[j] = c;
  }
  // Canonical composition. Between the last starter and the current code point only
  // non-starters were kept, so it is blocked exactly when it is not adjacent to the starter and
  // the last kept code point's class is not below its own.
  std::size_t kept = 0;
  std::size_t starter = work.size();  // none yet
  unsigned last_class = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    const char32_t c = work[i];
    const unsigned cc = combining_class(c);
    if (starter != work.size() && (kept == starter + 1 || (last_class != 0 && last_class < cc))) {
      if (const char32_t composite = compose_pair(work[starter], c); composite != 0) {
        work[starter] = composite;
        continue;
      }
    }
    if (cc == 0) starter = kept;
    last_class = cc;
    work[kept++] = c;
  }
  text.assign(work.view(0, kept));
}

bool is_nfc(std::u32string_view text) {
  if (quick_nfc(text)) return true;
  code_points copy;
  copy.assign(text);
  normalize_nfc(copy);
  return copy.view() == text;
}

}  // namespace orl::url::detail
