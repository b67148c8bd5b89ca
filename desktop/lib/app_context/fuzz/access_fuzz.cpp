// Input: a label pattern, a NUL, then a text. The glob matcher must agree with a plain recursive
// reading of "*"; the page-locality check and the decision must take any text without failing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orl/app_context/access.hpp"

namespace {

bool reference_match(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p[0] == '*') {
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (reference_match(p.substr(1), t.substr(i))) return true;
    }
    return false;
  }
  return !t.empty() && p[0] == t[0] && reference_match(p.substr(1), t.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  // The reference is exponential in the number of stars; keep it to few stars and short texts.
  if (std::count(pattern.begin(), pattern.end(), '*') <= 4 && text.size() <= 32) {
    if (orl::matches_pattern(pattern, text) != reference_match(pattern, text)) std::abort();
  }

  static const orl::access_tables tables = [] {
    orl::access_tables t;
    t.catalogue = orl::build_permission_catalogue();
    t.allowed["plugin:window|title"] = {orl::command_grant{{"main"}, {}, true, {}, std::nullopt}};
    return t;
  }();
  const bool local = orl::is_local_page(text, std::nullopt);
  const orl::command_request request{pattern, local, "main", "main", text};
  const orl::access_decision d = orl::decide_command_access(tables, request, {});
  // Only the one local grant, or the bridge's own command, can pass.
  if (d.route != orl::access_route::refused && pattern != orl::channel_data_command &&
      !(local && pattern == "plugin:window|title")) {
    std::abort();
  }
  return 0;
}
