/*
 * Builds the field paths and type words for problem messages: index_path("bundle.icons", 2) gives
 * bundle.icons[2].
 */
#include "reader.hpp"

namespace orl::manifest_gen {

std::string join_path(const std::string& base, const std::string& key) {
  return base.empty() ? key : base + "." + key;
}

std::string index_path(const std::string& base, std::size_t i) {
  return base + "[" + std::to_string(i) + "]";
}

const char* type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  // Parsed JSON can only be an object once the kinds above are ruled out.
  return "an object";
}

}  // namespace orl::manifest_gen
