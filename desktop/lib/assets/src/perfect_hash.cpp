#include "orl/assets/perfect_hash.hpp"

#include <algorithm>
#include <string>

#include "orl/assets/bundle.hpp"

namespace orl::assets {

std::uint64_t key_hash(std::uint64_t seed, std::string_view key) noexcept {
  // FNV-1a over the bytes, started from the seed, then a 64-bit finaliser so that the low bits
  // used by the modulo depend on every byte.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

result<perfect_hash> build_perfect_hash(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (const auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    return fail(error_kind::invalid_input, "duplicate asset key: " + std::string(*dup));
  }
  if (keys.empty()) return perfect_hash{};

  // Search seeds for a collision-free placement, widening the table when a size keeps failing;
  // a table of about n^2 / 4 slots succeeds after a handful of seeds in expectation.
  std::size_t size = keys.size();
  std::vector<std::uint32_t> slots;
  for (;;) {
    for (std::uint64_t seed = 1; seed <= 4096; ++seed) {
      slots.assign(size, lookup_table::no_entry);
      bool placed = true;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        auto& slot = slots[key_hash(seed, keys[i]) % size];
        if (slot != lookup_table::no_entry) {
          placed = false;
          break;
        }
        slot = static_cast<std::uint32_t>(i);
      }
      if (placed) return perfect_hash{seed, std::move(slots)};
    }
    size = size + size / 2 + 1;
  }
}

}  // namespace orl::assets
