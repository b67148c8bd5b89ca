#include "orl/url/percent_encoding.hpp"

#include "percent_encode.hpp"
#include "unicode.hpp"

namespace orl::url {

namespace {

const detail::encode_set& table_of(encode_set set) {
  switch (set) {
    case encode_set::c0_control:
      return detail::c0_control_set;
    case encode_set::fragment:
      return detail::fragment_set;
    case encode_set::query:
      return detail::query_set;
    case encode_set::special_query:
      return detail::special_query_set;
    case encode_set::path:
      return detail::path_set;
    case encode_set::userinfo:
      return detail::userinfo_set;
    case encode_set::component:
      break;
  }
  return detail::component_set;
}

}  // namespace

std::string percent_encode(std::string_view text, encode_set set) {
  std::string repaired;
  if (!detail::is_valid_utf8(text)) {
    detail::append_repaired_utf8(text, repaired);
    text = repaired;
  }
  std::string out;
  out.reserve(text.size());
  detail::append_encoded(out, text, table_of(set));
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && detail::is_hex_digit(input[i + 1]) &&
        detail::is_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace orl::url
