#pragma once
// Unicode data for UTS #46 processing and NFC, generated into unicode_tables.cpp by
// tools/generate_unicode_tables.py. Properties are a two-level table; mappings, decompositions
// and compositions are sorted for binary search. No lookup allocates.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orl::url::detail::ucd {

// IDNA mapping table status (UTS #46 section 5).
enum class status : std::uint8_t { valid, mapped, disallowed, ignored, deviation };

// Bidi_Class values, in the generator's order.
enum class bidi : std::uint8_t {
  L,
  R,
  AL,
  EN,
  ES,
  ET,
  AN,
  CS,
  NSM,
  BN,
  B,
  S,
  WS,
  ON,
  LRE,
  LRO,
  RLE,
  RLO,
  PDF,
  LRI,
  RLI,
  FSI,
  PDI
};

// Joining_Type values (U for every code point the data does not list).
enum class joining : std::uint8_t { U, L, R, D, T, C };

// NFC_Quick_Check values.
enum class quick_check : std::uint8_t { yes, no, maybe };

// Code points per block of the two-level property table.
inline constexpr std::size_t property_block_size = 128;

// A code point's sequence in a pool: the IDNA mapping or the full canonical decomposition.
struct sequence_entry {
  char32_t code_point;
  std::uint16_t offset;
  std::uint16_t length;
};

// A primary composite: key = first << 21 | second.
struct composition_entry {
  std::uint64_t key;
  char32_t composite;
};

struct tables {
  std::string_view unicode_version;
  // A code point's packed properties are
  //   values[indexes[blocks[c / property_block_size] * property_block_size + c % block size]]
  // with bits 0-2 status, 3-7 bidi, 8-15 canonical combining class, 16 General_Category Mark,
  // 17-18 NFC quick check, 19-21 joining type. Identical blocks are stored once.
  std::span<const std::uint16_t> property_blocks;
  std::span<const std::uint8_t> property_indexes;
  std::span<const std::uint32_t> property_values;
  std::span<const sequence_entry> mappings;
  std::span<const char32_t> mapping_pool;
  std::span<const sequence_entry> decompositions;
  std::span<const char32_t> decomposition_pool;
  std::span<const composition_entry> compositions;
};

extern const tables data;

}  // namespace orl::url::detail::ucd
