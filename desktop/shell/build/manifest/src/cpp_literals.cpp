/*
 * Turns run-time values into C++ source text that yields the same values once compiled. The string
 * writers build on literal(), whose output is plain printable ASCII; str() adds the byte count,
 * and the list and map writers call str() for their items.
 */
#include "cpp_literals.hpp"

#include <cstdio>

namespace orl::manifest_gen {

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      // An octal escape takes at most three digits, so a newline followed by "1" becomes \0121 and
      // still reads as two characters. A question mark becomes \077, which keeps trigraphs from
      // forming.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string str(std::string_view text) {
  return "std::string(" + literal(text) + ", " + std::to_string(text.size()) + ")";
}

std::string opt_str(const std::optional<std::string>& text) {
  return text ? str(*text) : std::string("std::nullopt");
}

std::string str_list(const std::vector<std::string>& items) {
  std::string out = "std::vector<std::string>{";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + str(items[i]);
  return out + "}";
}

std::string str_map(const std::map<std::string, std::string>& items) {
  std::string out = "std::map<std::string, std::string>{";
  for (const auto& [key, value] : items)
    out += "{" + str(key) + ", " + str(value) + "}, ";
  return out + "}";
}

std::string_view boolean(bool value) {
  return value ? "true" : "false";
}

}  // namespace orl::manifest_gen
