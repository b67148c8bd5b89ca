/*
 * Looks up, compares and decodes the text of HTTP messages, and checks the framing of chunked
 * bodies. Header lookups, the media type test and the transfer coding test go through iequal,
 * which folds ASCII letters alone, so the process locale cannot change an answer. The string_view
 * results are windows into their input and must not outlive it; decoded or rewritten text comes
 * back as new strings. The functions share no state, while chunked_framing keeps its position in
 * members, so a body must be fed in order to one object.
 */
#include "http_text.hpp"

#include <orl/url/text.hpp>

#include <algorithm>
#include <cctype>
#include <utility>

namespace orl::server {
namespace {

char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The first field of that name wins. A missing header and one with an empty value both give an
// empty view.
std::string_view http_request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequal(key, name)) return value;
  }
  return {};
}

std::vector<std::string_view> http_request::headers_named(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : headers) {
    if (iequal(key, name)) out.emplace_back(value);
  }
  return out;
}

// Replaces the first field of that name, keeping the spelling and place it already has. A second
// call for one name therefore overwrites the first and never adds a second field.
void http_response::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (iequal(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = lower_char(c);
  return out;
}

// Equal lengths are checked first, so one index is valid for both views in the loop.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, because a byte such as 0xc3 in a signed char would be negative and pass for a
    // control character. Bytes from 0x80 up are kept, so UTF-8 stays readable, while 0x1b becomes
    // \x1b.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> decode_request_path(std::string_view target) {
  // The query is cut off before decoding, so an escaped question mark stays in the path:
  // "/a%3Fb?q" gives "/a?b".
  auto path = orl::url::percent_decode_strict(target.substr(0, target.find('?')));
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return std::move(*path);
}

bool is_json_content_type(const http_request& request) {
  std::string_view type = request.header("Content-Type");
  // "application/json; charset=utf-8" is cut at the semicolon and trimmed. Without a semicolon,
  // find gives npos and substr keeps the whole value.
  type = trim(type.substr(0, type.find(';')));
  return iequal(type, "application/json");
}

// Takes the first match across all Cookie headers, comparing the name with case.
std::optional<std::string> cookie_value(const http_request& request, std::string_view name) {
  for (std::string_view header : request.headers_named("Cookie")) {
    while (!header.empty()) {
      auto end = header.find(';');
      std::string_view pair = header.substr(0, end);
      // Moves past this pair before looking at it, so the continue below cannot loop on the same
      // text.
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ')
        pair.remove_prefix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      // Splits at the first equals sign only: "sid=a=b" gives "a=b".
      if (pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

bool is_only_chunked(std::string_view transfer_encoding) {
  return iequal(trim(transfer_encoding), "chunked");
}

// A line or chunk may be split anywhere between calls. For "5\r\nhi" and then "you\r\n", the first
// call leaves m_left at 3 and the second finishes the data and its CRLF.
bool chunked_framing::feed(std::string_view bytes) {
  // Sizes beyond this are refused by the parser's body limit long before their data would be
  // skipped here, so saturating keeps the arithmetic safe without changing an answer.
  constexpr std::uint64_t size_cap = std::uint64_t{1} << 56;
  std::size_t i = 0;
  while (i < bytes.size() && m_at != at::done && m_at != at::broken) {
    if (m_at == at::data) {
      // The minimum is taken in 64 bits, as m_left may exceed size_t; the result never exceeds the
      // bytes at hand, so the cast loses nothing.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, bytes.size() - i));
      i += take;
      m_left -= take;
      if (m_left == 0) m_at = at::data_end_cr;
      continue;
    }
    const char c = bytes[i++];
    switch (m_at) {
      case at::size_line:
        if (c == '\r') {
          m_at = at::size_end;
        } else if (c == '\n') {
          m_at = at::broken;
        } else if (!m_in_extension && std::isxdigit(static_cast<unsigned char>(c)) != 0) {
          // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15, and "1F" is
          // read as 1 * 16 + 15 = 31.
          const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
          m_size = std::min(size_cap, m_size * 16 + static_cast<std::uint64_t>(digit));
        } else {
          m_in_extension = true;  // the parser judges the extension itself
        }
        break;
      case at::size_end:
        if (c != '\n') {
          m_at = at::broken;
        } else if (m_size == 0) {
          // A zero size is the last chunk, which has no data, so trailer fields or the final empty
          // line follow. This also means the data state is entered with m_left above zero.
          m_at = at::field_start;
        } else {
          m_left = m_size;
          m_at = at::data;
        }
        break;
      case at::data_end_cr:
        m_at = c == '\r' ? at::data_end_lf : at::broken;
        break;
      case at::data_end_lf:
        m_at = c == '\n' ? at::size_line : at::broken;
        // Without this reset a second "5" would be read as 5 * 16 + 5 = 85.
        m_size = 0;
        m_in_extension = false;
        break;
      case at::field_start:
        m_at = c == '\r' ? at::final_end : c == '\n' ? at::broken : at::field_line;
        break;
      case at::field_line:
        if (c == '\r') m_at = at::field_end;
        if (c == '\n') m_at = at::broken;
        break;
      case at::field_end:
        m_at = c == '\n' ? at::field_start : at::broken;
        break;
      case at::final_end:
        m_at = c == '\n' ? at::done : at::broken;
        break;
      case at::data:
      case at::done:
      case at::broken:
        break;
    }
  }
  // True also covers a body that is merely incomplete; ended() tells whether it is finished.
  return m_at != at::broken;
}

}  // namespace orl::server
