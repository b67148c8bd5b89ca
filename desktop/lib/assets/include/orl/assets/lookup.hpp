#pragma once
// The asset lookup of the app scheme: request path to body and content type, with the fallbacks
// that let client routes reach the root document.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orl/assets/bundle.hpp"
#include "orl/base/result.hpp"

namespace orl::assets {

// What a lookup produces for one request path.
struct asset_answer {
  bytes body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // none in this build
};

enum class diagnostic_level { debug, error };

// Receives the lookup's diagnostics; an empty function drops them.
using diagnostic_sink = std::function<void(diagnostic_level, const std::string&)>;

// The first of name, name + ".html", name + "/index.html", "/index.html" that exists and decodes;
// fails with "asset not found: " + name.
result<asset_answer> lookup_asset(const bundle& assets, std::string_view path,
                                  const diagnostic_sink& diagnostics = {});

// The content type of a file: by the extension of `name`, else by the body's signature, else by
// the fallback rules. Never carries parameters.
std::string_view content_type_of(std::string_view name, std::span<const std::uint8_t> body);

}  // namespace orl::assets
