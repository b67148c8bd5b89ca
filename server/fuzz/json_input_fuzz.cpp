// Request-body checks against the JSON library: the bracket-counting depth must equal the depth of
// the parsed value whenever the text is JSON, and an accepted body must serialise without failing.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include <orl/server/json_input.hpp>
#include <orl/server/static_files.hpp>

namespace {

constexpr std::size_t limit = 64;

std::size_t depth_of(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : v)
    deepest = std::max(deepest, depth_of(child));
  return 1 + deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orl::server::accepts_brotli(text);
  const std::size_t counted = orl::server::json_nesting_depth(text, limit);
  auto parsed = orl::server::parse_json_body(text, limit);
  if (counted > limit) {
    if (parsed) std::abort();  // too deep must never be accepted
    return 0;
  }
  // The library stops reading at a NUL byte; a body holding one is refused outright.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  auto reference = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
  if ((has_nul || reference.is_discarded()) != !parsed.has_value()) std::abort();
  if (!parsed) return 0;
  if (depth_of(*parsed) != counted) std::abort();
  (void)parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
