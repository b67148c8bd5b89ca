/*
 * Turns a setting's text into a URL; text that does not parse goes to throw_fatal with the
 * setting's name and the parser's message.
 */
#include <string>
#include <utility>

#include "orl/base/fatal.hpp"
#include "orl/manifest/record.hpp"

namespace orl::manifest {

orl::url::url parse_setting(std::string_view setting, std::string_view text) {
  auto parsed = orl::url::parse(text);
  if (!parsed) {
    orl::throw_fatal(std::string(setting) + " \"" + std::string(text) +
                     "\" is not a valid URL: " + parsed.error().message);
  }
  return std::move(*parsed);
}

}  // namespace orl::manifest
