#pragma once
// The perfect-hash function shared by the bundle generator (build time) and the lookup (run time).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orl/base/result.hpp"

namespace orl::assets {

// Seeded 64-bit hash of a key's bytes; stable across builds and hosts.
std::uint64_t key_hash(std::uint64_t seed, std::string_view key) noexcept;

struct perfect_hash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> slots;  // entry index per slot, lookup_table::no_entry when empty
};

// A collision-free table for distinct `keys` (entry i is keys[i]); fails on duplicate keys.
result<perfect_hash> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace orl::assets
