/*
 * Looks up headers and cookies and cleans or decodes request text for the transport and routes.
 * Names of headers are compared through iequal(), which folds ASCII letters only, so results do
 * not depend on the locale. Lookups return views into the request where they can, and those are
 * valid only while its headers stay unchanged.
 */
#include "http_text.hpp"

#include <orl/url/text.hpp>

#include <utility>

namespace orl::server {
namespace {

char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The first match wins. A missing header and an empty one look the same to the caller.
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

// Replaces the first match in place and keeps the spelling of its name; otherwise appends.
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
    // A plain char may be negative, which would break the comparison and the table index below. A
    // line feed, 0x0a, becomes "\x0a".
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
  type = trim(type.substr(0, type.find(';')));
  return iequal(type, "application/json");
}

std::optional<std::string> cookie_value(const http_request& request, std::string_view name) {
  for (std::string_view header : request.headers_named("Cookie")) {
    while (!header.empty()) {
      auto end = header.find(';');
      std::string_view pair = header.substr(0, end);
      // Moves on before any continue, so the loop always ends.
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ')
        pair.remove_prefix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      // Splits at the first equals sign, so "t=a=b" yields "a=b". Cookie names are case-sensitive
      // and the first match wins.
      if (pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

}  // namespace orl::server
