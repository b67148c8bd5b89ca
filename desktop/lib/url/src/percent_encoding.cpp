/*
 * Escapes text for one part of a URL: malformed UTF-8 is repaired first, then each byte that the
 * chosen set's table marks is written as a percent triple.
 */
#include "orl/url/percent_encoding.hpp"

#include "orl/url/text.hpp"
#include "percent_encode.hpp"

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
  // Lives at function scope because `text` may be pointed at its buffer, which is read until the
  // encoding is done.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    append_repaired_utf8(text, repaired);
    text = repaired;
  }
  std::string out;
  out.reserve(text.size());
  detail::append_encoded(out, text, table_of(set));
  return out;
}

}  // namespace orl::url
