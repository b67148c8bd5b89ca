#pragma once
// C++ source text for the values the generator writes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orl::manifest_gen {

// A string literal for any bytes: octal escapes cannot run into the next character.
std::string literal(std::string_view text);
// std::string(literal, length), so that NUL bytes survive.
std::string str(std::string_view text);
std::string opt_str(const std::optional<std::string>& text);
std::string str_list(const std::vector<std::string>& items);
std::string str_map(const std::map<std::string, std::string>& items);
std::string_view boolean(bool value);

}  // namespace orl::manifest_gen
