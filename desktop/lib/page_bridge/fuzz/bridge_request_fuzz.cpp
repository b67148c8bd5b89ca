// The bridge's request parsers take page-controlled text: they must never crash, and whatever they
// accept must name a non-empty command free of control characters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orl/page_bridge/protocol.hpp"

namespace {

void check(const orl::result<orl::page_bridge::request>& req) {
  if (!req) return;
  if (req->command.empty()) std::abort();
  for (const char c : req->command) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bridge = orl::page_bridge;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(bridge::parse_channel_message(input));
  // The same bytes as a scheme URI (first line) and body (the rest).
  const std::size_t nl = input.find('\n');
  const std::string_view uri = input.substr(0, nl);
  const std::string_view body =
      nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  check(bridge::parse_scheme_request(uri, body.substr(0, 64), body));
  return 0;
}
