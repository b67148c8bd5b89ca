#pragma once
// Code point buffers and property lookups shared by normalization, Punycode and UTS #46.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "unicode_tables.hpp"

namespace orl::url::detail {

// A growable run of code points that lives on the stack up to `inline_capacity` and moves to
// the heap only for longer text, so ordinary domains are processed without allocating.
class code_points {
 public:
  static constexpr std::size_t inline_capacity = 128;

  code_points() = default;
  code_points(const code_points&) = delete;
  code_points& operator=(const code_points&) = delete;

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  char32_t* data() { return m_data; }
  const char32_t* data() const { return m_data; }
  char32_t& operator[](std::size_t i) { return m_data[i]; }
  char32_t operator[](std::size_t i) const { return m_data[i]; }
  std::u32string_view view() const { return {m_data, m_size}; }
  std::u32string_view view(std::size_t start, std::size_t end) const {
    return {m_data + start, end - start};
  }

  void clear() { m_size = 0; }
  void push_back(char32_t c) {
    if (m_size == m_capacity) grow(m_size + 1);
    m_data[m_size++] = c;
  }
  void append(std::u32string_view text) {
    if (m_size + text.size() > m_capacity) grow(m_size + text.size());
    std::copy(text.begin(), text.end(), m_data + m_size);
    m_size += text.size();
  }
  void insert(std::size_t at, char32_t c) {
    push_back(c);
    std::copy_backward(m_data + at, m_data + m_size - 1, m_data + m_size);
    m_data[at] = c;
  }
  void assign(std::u32string_view text) {
    clear();
    append(text);
  }

 private:
  void grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, m_capacity * 2);
    auto heap = std::make_unique<char32_t[]>(capacity);
    std::copy(m_data, m_data + m_size, heap.get());
    m_heap = std::move(heap);
    m_data = m_heap.get();
    m_capacity = capacity;
  }

  char32_t m_inline[inline_capacity];
  std::unique_ptr<char32_t[]> m_heap;
  char32_t* m_data = m_inline;
  std::size_t m_size = 0;
  std::size_t m_capacity = inline_capacity;
};

// The packed properties of `c` (see ucd::tables); code points beyond U+10FFFF read as U+10FFFF,
// a disallowed noncharacter.
inline std::uint32_t properties_of(char32_t c) {
  const auto& t = ucd::data;
  if (c > 0x10FFFF) c = 0x10FFFF;
  const std::size_t block = t.property_blocks[c / ucd::property_block_size];
  return t.property_values[t.property_indexes[block * ucd::property_block_size +
                                              c % ucd::property_block_size]];
}

inline ucd::status status_of(std::uint32_t props) {
  return static_cast<ucd::status>(props & 0x7);
}
inline ucd::bidi bidi_of(std::uint32_t props) {
  return static_cast<ucd::bidi>((props >> 3) & 0x1F);
}
inline unsigned combining_class_of(std::uint32_t props) {
  return (props >> 8) & 0xFF;
}
inline bool is_mark(std::uint32_t props) {
  return ((props >> 16) & 1) != 0;
}
inline ucd::quick_check nfc_quick_check_of(std::uint32_t props) {
  return static_cast<ucd::quick_check>((props >> 17) & 0x3);
}
inline ucd::joining joining_of(std::uint32_t props) {
  return static_cast<ucd::joining>((props >> 19) & 0x7);
}

// The sequence `c` maps to in `entries`, or an empty view when it has none.
inline std::u32string_view sequence_of(char32_t c, std::span<const ucd::sequence_entry> entries,
                                       std::span<const char32_t> pool) {
  const auto it =
      std::lower_bound(entries.begin(), entries.end(), c,
                       [](const auto& e, char32_t value) { return e.code_point < value; });
  if (it == entries.end() || it->code_point != c) return {};
  return {pool.data() + it->offset, it->length};
}

// Decodes well-formed UTF-8 (check with is_valid_utf8 first) and appends the code points.
inline void append_decoded_utf8(std::string_view text, code_points& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
}

inline void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Normalizes `text` to NFC in place.
void normalize_nfc(code_points& text);

// True when `text` is in NFC.
bool is_nfc(std::u32string_view text);

// RFC 3492 Punycode of `label` appended to `out` (without the "xn--" prefix); false on overflow.
bool punycode_encode(std::u32string_view label, std::string& out);

// RFC 3492 decoding of `label` (ASCII, without the "xn--" prefix) into `out`; false when it is
// no valid Punycode or decodes to something beyond the Unicode scalar values.
bool punycode_decode(std::u32string_view label, code_points& out);

}  // namespace orl::url::detail
