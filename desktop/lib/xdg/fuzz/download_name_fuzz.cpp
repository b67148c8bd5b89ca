// Any URL and suggested name must give a destination that is a direct child of the base and is
// neither "." nor "..", and fits in 255 bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orl/xdg/download_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the request URL, the rest the suggested name.
  const std::size_t nl = input.find('\n');
  const std::string_view url = input.substr(0, nl);
  const std::string_view name =
      nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  unsigned probes = 0;
  const auto dest = orl::xdg::download_destination(
      "/base", url, name, 255, [&](const std::filesystem::path&) -> orl::result<orl::xdg::claim> {
        return ++probes < 3 ? orl::xdg::claim::in_use : orl::xdg::claim::taken_by_us;
      });
  if (!dest) std::abort();
  const std::string file = dest->filename().string();
  if (dest->parent_path() != "/base" || file.empty() || file == "." || file == ".." ||
      file.find('/') != std::string::npos || file.find('\0') != std::string::npos ||
      file.size() > 255) {
    std::abort();
  }
  return 0;
}
