#pragma once
// The asset bundle: constant data of the executable mapping asset keys ("/index.html") to one
// Brotli stream each, with the hash lists a content security policy would use. Instances are made
// by the bundle generator (orl_add_bundle) as generated sources.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orl::assets {

// Decoded file contents.
using bytes = std::vector<std::uint8_t>;

// One file of the bundle: its key and its compressed bytes (read-only data).
struct entry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// The script and style hash sources of one HTML document.
struct page_hashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// Perfect-hash index: slot key_hash(seed, key) % slots.size() holds the index of the only entry
// that may carry the key, or no_entry.
struct lookup_table {
  static constexpr std::uint32_t no_entry = UINT32_MAX;
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> slots;
};

class bundle {
 public:
  constexpr bundle(std::span<const entry> entries, lookup_table table,
                   std::span<const page_hashes> pages,
                   std::span<const std::string_view> global_hashes) noexcept
      : m_entries(entries), m_table(table), m_pages(pages), m_global_hashes(global_hashes) {}

  // The entry whose key is exactly `key` (one hash, one comparison), or nullptr.
  const entry* find(std::string_view key) const noexcept;

  // The decoded bytes of `key`, decoded afresh; nothing when absent or undecodable.
  std::optional<bytes> get(std::string_view key) const;

  // The global hash sources followed by the page hashes of `key`.
  std::vector<std::string> hashes(std::string_view key) const;

  // Every key with its compressed bytes, in the generator's order.
  std::span<const entry> entries() const noexcept { return m_entries; }

 private:
  std::span<const entry> m_entries;
  lookup_table m_table;
  std::span<const page_hashes> m_pages;
  std::span<const std::string_view> m_global_hashes;
};

// Decodes one whole Brotli stream (RFC 7932) through 4096-byte buffers; nothing when the stream is
// corrupt, truncated or followed by extra bytes.
std::optional<bytes> decode_brotli(std::span<const std::uint8_t> stream);

}  // namespace orl::assets
