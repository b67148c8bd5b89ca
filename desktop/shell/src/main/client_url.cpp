#include "client_url.hpp"

#include <cstdlib>
#include <string_view>

#include "orl/url/text.hpp"

namespace orl::shell {

orl::result<orl::url::url> client_url() {
  const char* value = std::getenv(public_url_variable);
  // The empty string counts as set; only an absent or non-UTF-8 value falls back.
  const std::string_view text = value != nullptr && orl::url::is_valid_utf8(value)
                                    ? std::string_view(value)
                                    : default_public_url;

  auto parsed = orl::url::parse(text);
  if (!parsed) return orl::unexpected(std::move(parsed.error()));

  const orl::url::url& url = *parsed;
  const bool accepted = url.scheme() == "https" && url.has_host() && url.path() == "/" &&
                        !url.query().has_value() && !url.fragment().has_value();
  if (!accepted) return orl::fail(orl::error_kind::invalid_input, invalid_public_url_message);
  return parsed;
}

}  // namespace orl::shell
