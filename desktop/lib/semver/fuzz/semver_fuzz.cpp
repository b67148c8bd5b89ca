// Any input either parses to a version that prints back to the same text, or fails cleanly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orl/semver/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = orl::semver::parse(text);
  if (v) {
    if (orl::semver::to_string(*v) != text) std::abort();
    if (orl::semver::precedence(*v, *v) != 0) std::abort();
  }
  return 0;
}
