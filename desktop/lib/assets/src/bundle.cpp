/*
 * Looks up bundle entries by key and unpacks their Brotli data. get relies on find for the entry
 * and on decode_brotli for its bytes, so each successful call gives the caller a fresh copy, while
 * find hands out a pointer into the entry array, which the bundle merely views and does not own.
 */
#include "orl/assets/bundle.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "orl/assets/perfect_hash.hpp"

namespace orl::assets {

const entry* bundle::find(std::string_view key) const noexcept {
  // An empty table would make the modulo below divide by zero.
  if (m_table.slots.empty()) return nullptr;
  const std::uint32_t index = m_table.slots[key_hash(m_table.seed, key) % m_table.slots.size()];
  // Also catches an empty slot, whose no_entry value is UINT32_MAX.
  if (index >= m_entries.size()) return nullptr;
  const entry& candidate = m_entries[index];
  // An unknown key can hash to an occupied slot, so the stored key has the last word.
  return candidate.key == key ? &candidate : nullptr;
}

std::optional<bytes> bundle::get(std::string_view key) const {
  const entry* found = find(key);
  if (found == nullptr) return std::nullopt;
  return decode_brotli(found->data);
}

std::vector<std::string> bundle::hashes(std::string_view key) const {
  std::vector<std::string> out(m_global_hashes.begin(), m_global_hashes.end());
  for (const page_hashes& page : m_pages) {
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

namespace {

struct decoder_deleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<bytes> decode_brotli(std::span<const std::uint8_t> stream) {
  constexpr std::size_t chunk = 4096;
  std::unique_ptr<BrotliDecoderState, decoder_deleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  bytes out;
  out.reserve(stream.size());
  std::array<std::uint8_t, chunk> buffer;
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    // Refills only once the decoder has used up the last piece; a 10000-byte stream goes in as
    // 4096, 4096 and 1808 bytes.
    if (available_in == 0 && offset < stream.size()) {
      next_in = stream.data() + offset;
      available_in = std::min(chunk, stream.size() - offset);
      offset += available_in;
    }
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult status = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const auto produced = static_cast<std::size_t>(next_out - buffer.data());
    // For a 3000-byte stream and a capacity of 3000, a first full buffer of 4096 bytes does not
    // fit, so the reserve grows to max(6000, 12000) = 12000.
    if (out.size() + produced > out.capacity()) {
      // Text compresses about fourfold: one step to that size saves the copies of doubling.
      out.reserve(std::max(out.capacity() * 2, stream.size() * 4));
    }
    out.insert(out.end(), buffer.data(), next_out);
    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One stored file is exactly one stream: bytes after its end mean a damaged entry.
        if (available_in != 0 || offset != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // An empty stream ends here too, as offset and size are both 0.
        if (offset == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace orl::assets
