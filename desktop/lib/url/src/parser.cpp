// The basic URL parser (URL Standard 4.4). The state machine writes the serialization straight
// into the result's href buffer: the standard's states produce the components in href order, and
// every later change (popping a path segment, dropping a copied query) touches only the tail.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host_parser.hpp"
#include "orl/url/text.hpp"
#include "orl/url/url.hpp"
#include "percent_encode.hpp"

namespace orl::url {

namespace {

constexpr int eof = -1;
constexpr std::size_t npos = std::string::npos;

constexpr std::string_view msg_no_base = "relative URL without a base";
constexpr std::string_view msg_opaque_base = "relative URL with a base that has an opaque path";
constexpr std::string_view msg_empty_host = "empty host";
constexpr std::string_view msg_port = "invalid port number";

constexpr bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

constexpr bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

constexpr bool is_encoded_dot(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

constexpr bool is_single_dot(std::string_view s) {
  return s == "." || is_encoded_dot(s);
}

constexpr bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4) {
    return (s[0] == '.' && is_encoded_dot(s.substr(1))) ||
           (s[3] == '.' && is_encoded_dot(s.substr(0, 3)));
  }
  return s.size() == 6 && is_encoded_dot(s.substr(0, 3)) && is_encoded_dot(s.substr(3));
}

// Byte classes for the bulk loops: bytes that a state copies unchanged and that end nothing.
using byte_table = std::array<bool, 256>;

constexpr byte_table plain_bytes(const detail::encode_set& set, std::string_view stops) {
  byte_table t{};
  for (std::size_t b = 0; b < 256; ++b)
    t[b] = !set[b];
  for (const char c : stops)
    t[static_cast<unsigned char>(c)] = false;
  return t;
}

constexpr byte_table bytes_except(std::string_view stops) {
  byte_table t{};
  for (std::size_t b = 0; b < 256; ++b)
    t[b] = true;
  for (const char c : stops)
    t[static_cast<unsigned char>(c)] = false;
  return t;
}

constexpr byte_table scheme_bytes() {
  byte_table t{};
  for (std::size_t b = 0; b < 256; ++b) {
    const int c = static_cast<int>(b);
    t[b] = is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  }
  return t;
}

constexpr byte_table path_plain = plain_bytes(detail::path_set, "/\\");
constexpr byte_table opaque_path_plain = plain_bytes(detail::c0_control_set, "?# ");
constexpr byte_table query_plain = plain_bytes(detail::query_set, "#");
constexpr byte_table special_query_plain = plain_bytes(detail::special_query_set, "#");
constexpr byte_table fragment_plain = plain_bytes(detail::fragment_set, "");
constexpr byte_table authority_plain = bytes_except("@/?#\\");
constexpr byte_table host_plain = bytes_except(":/?#\\[]");
constexpr byte_table bare_host_plain = bytes_except(":/?#\\[]@");

// Bytes of a special URL's host that the host parser would keep as they are: lower-case ASCII
// with no forbidden domain code point and no '%'.
constexpr byte_table clean_domain_bytes() {
  byte_table t = bytes_except(":/?#\\[]@%<>^| ");
  for (std::size_t b = 0; b < 256; ++b)
    t[b] = t[b] && b > 0x20 && b < 0x7F && !(b >= 'A' && b <= 'Z');
  return t;
}
constexpr byte_table clean_domain_plain = clean_domain_bytes();
constexpr byte_table scheme_plain = scheme_bytes();

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// High bit set in each byte of `w` that equals `b` (the classic SWAR zero-byte test).
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char b) {
  const std::uint64_t x = w ^ (ones * b);
  return (x - ones) & ~x & highs;
}

std::uint64_t load8(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// What the parser must know of its input before it starts: whether tabs or newlines are to be
// removed, and how many bytes belong to non-ASCII code points. One pass, eight bytes at a time.
struct input_facts {
  bool tab_or_newline = false;
  std::size_t non_ascii = 0;
};

input_facts survey(std::string_view s) {
  std::size_t i = 0;
  std::uint64_t found = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t w = load8(s.data() + i);
    found |= bytes_equal(w, '\t') | bytes_equal(w, '\n') | bytes_equal(w, '\r');
    high |= w & highs;
  }
  for (; i < s.size(); ++i) {
    found |= s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
    high |= static_cast<unsigned char>(s[i]) & 0x80U;
  }
  input_facts facts;
  facts.tab_or_newline = found != 0;
  if (high != 0) {
    for (const char c : s)
      facts.non_ascii += static_cast<unsigned char>(c) >> 7;
  }
  return facts;
}

enum class scheme_class { other, special, file };

// `scheme` compared without regard to ASCII case, byte by byte: every letter of the special
// schemes differs from any other byte once 0x20 is set in both.
bool equals_folded(std::string_view scheme, std::string_view lower) {
  if (scheme.size() != lower.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if ((scheme[i] | 0x20) != lower[i]) return false;
  return true;
}

scheme_class classify_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return equals_folded(scheme, "ws") ? scheme_class::special : scheme_class::other;
    case 3:
      return equals_folded(scheme, "wss") || equals_folded(scheme, "ftp") ? scheme_class::special
                                                                          : scheme_class::other;
    case 4:
      if (equals_folded(scheme, "file")) return scheme_class::file;
      return equals_folded(scheme, "http") ? scheme_class::special : scheme_class::other;
    case 5:
      return equals_folded(scheme, "https") ? scheme_class::special : scheme_class::other;
    default:
      return scheme_class::other;
  }
}

orl::unexpected failure(std::string_view message) {
  return orl::fail(orl::error_kind::parse, std::string(message));
}

}  // namespace

class parser {
 public:
  // `non_ascii` (bytes of non-ASCII code points, each percent-encoded to three) sizes the one
  // allocation of the href so that it rarely grows.
  parser(std::string_view input, const url* base, std::size_t non_ascii)
      : m_in(input), m_base(base) {
    m_url.m_href.reserve(input.size() + 2 * non_ascii + 8 +
                         (base != nullptr ? base->m_href.size() : 0));
  }

  orl::result<url> run();

 private:
  enum class state {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  std::string& out() { return m_url.m_href; }
  int at(std::size_t i) const {
    return i < m_in.size() ? static_cast<unsigned char>(m_in[i]) : eof;
  }
  // The first offset at or after `i` whose byte is not in `table`, or the input's size.
  std::size_t scan(const byte_table& table, std::size_t i) const {
    while (i < m_in.size() && table[static_cast<unsigned char>(m_in[i])])
      ++i;
    return i;
  }
  bool is_file() const { return m_scheme == scheme_class::file; }
  std::string_view scheme_view() const { return {m_url.m_href.data(), m_url.m_scheme_end}; }

  void write_scheme(std::string_view scheme);
  void finish_scheme(std::string_view source);
  void start_authority();
  void start_host();
  orl::result<void> write_host(std::string_view buffer);
  orl::result<void> write_clean_domain(std::string_view domain);
  void write_empty_host();
  void copy_base_authority();
  void begin_path();
  void copy_base_path();
  void shorten_path();
  void begin_query();
  void copy_base_query();
  void begin_fragment();
  void append_userinfo(std::string_view bytes);
  void finish();

  std::string_view m_in;
  const url* m_base;
  url m_url;

  scheme_class m_scheme = scheme_class::other;
  bool m_scheme_written = false;
  bool m_authority_started = false;
  bool m_path_begun = false;
  bool m_at_sign_seen = false;
  bool m_password_token_seen = false;
  bool m_inside_brackets = false;
  std::size_t m_buffer_start = 0;      // start of the standard's buffer, as an input offset
  std::size_t m_segment_start = npos;  // the '/' that opens the path segment being read
  std::uint32_t m_port_value = 0;
  bool m_port_digits = false;
};

void parser::write_scheme(std::string_view scheme) {
  out().assign(scheme);
  finish_scheme(scheme);
}

// The buffer holds the scheme alone; close it with its ':'. `source` is the scheme as read (any
// case): it is classified from there rather than from the bytes just stored in the buffer, which
// the processor could not yet hand to the wider loads of a comparison without stalling.
void parser::finish_scheme(std::string_view source) {
  m_url.m_scheme_end = out().size();
  m_scheme = classify_scheme(source);
  m_url.m_special = m_scheme != scheme_class::other;
  out().push_back(':');
  m_scheme_written = true;
}

void parser::start_authority() {
  if (m_authority_started) return;
  out().append("//");
  m_url.m_username_end = out().size();
  m_authority_started = true;
}

// Ends the credentials: the '@' goes in only when there are some.
void parser::start_host() {
  start_authority();
  if (out().size() > m_url.m_scheme_end + 3) out().push_back('@');
  m_url.m_host_start = out().size();
}

orl::result<void> parser::write_host(std::string_view buffer) {
  start_host();
  auto parsed = detail::parse_host(buffer, !m_url.m_special, out());
  if (!parsed) return orl::unexpected(std::move(parsed.error()));
  m_url.m_host_end = out().size();
  m_url.m_host_kind = parsed->kind;
  m_url.m_ipv4 = parsed->ipv4;
  m_url.m_ipv6 = parsed->ipv6;
  m_url.m_has_host = true;
  return {};
}

// A domain the host parser would return unchanged (see clean_domain_plain), written directly.
orl::result<void> parser::write_clean_domain(std::string_view domain) {
  start_host();
  out().append(domain);
  m_url.m_host_end = out().size();
  m_url.m_host_kind = host_kind::domain;
  m_url.m_has_host = true;
  return {};
}

void parser::write_empty_host() {
  start_host();
  m_url.m_host_end = out().size();
  m_url.m_host_kind = host_kind::empty;
  m_url.m_has_host = true;
}

// The base's username, password, host and port.
void parser::copy_base_authority() {
  const url& base = *m_base;
  if (!base.m_has_host) return;
  const std::size_t from = base.m_scheme_end + 1;
  const std::size_t to = out().size();
  out().append(base.m_href, from, base.m_pathname_start - from);
  m_url.m_username_end = base.m_username_end - from + to;
  m_url.m_host_start = base.m_host_start - from + to;
  m_url.m_host_end = base.m_host_end - from + to;
  m_url.m_host_kind = base.m_host_kind;
  m_url.m_ipv4 = base.m_ipv4;
  m_url.m_ipv6 = base.m_ipv6;
  m_url.m_port = base.m_port;
  m_url.m_has_host = true;
  m_authority_started = true;
}

void parser::begin_path() {
  if (m_path_begun) return;
  if (!m_url.m_has_host) {
    m_url.m_username_end = m_url.m_host_start = m_url.m_host_end = m_url.m_scheme_end + 1;
  }
  m_url.m_pathname_start = out().size();
  m_path_begun = true;
}

void parser::copy_base_path() {
  begin_path();
  out().append(m_base->pathname());
}

// The standard's "shorten a path": drop the last segment, but keep a lone file drive letter.
void parser::shorten_path() {
  const std::size_t start = m_url.m_pathname_start;
  if (out().size() == start) return;
  const std::size_t last = out().rfind('/');
  if (last == start && is_file() &&
      is_normalized_windows_drive_letter(std::string_view(out()).substr(start + 1))) {
    return;
  }
  out().resize(last);
}

void parser::begin_query() {
  begin_path();
  m_url.m_search_start = out().size();
  out().push_back('?');
}

void parser::copy_base_query() {
  if (const auto query = m_base->query()) {
    begin_query();
    out().append(*query);
  }
}

void parser::begin_fragment() {
  begin_path();
  m_url.m_hash_start = out().size();
  out().push_back('#');
}

// Appends a run of userinfo text read before an '@' to the username or, after the first ':', to
// the password.
void parser::append_userinfo(std::string_view bytes) {
  for (const char ch : bytes) {
    if (ch == ':' && !m_password_token_seen) {
      m_password_token_seen = true;
      continue;
    }
    if (m_password_token_seen) {
      // The ':' separator goes in with the password's first byte, so an empty password leaves none.
      if (out().size() == m_url.m_username_end) out().push_back(':');
      detail::append_encoded(out(), static_cast<unsigned char>(ch), detail::userinfo_set);
    } else {
      detail::append_encoded(out(), static_cast<unsigned char>(ch), detail::userinfo_set);
      m_url.m_username_end = out().size();
    }
  }
}

void parser::finish() {
  begin_path();
  // A path that starts with an empty segment and has no host would read back as a host: the
  // serializer puts "/." in front of it.
  if (!m_url.m_has_host && !m_url.m_opaque_path) {
    const std::string_view path = m_url.pathname();
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
      out().insert(m_url.m_pathname_start, "/.");
      m_url.m_pathname_start += 2;
      if (m_url.m_search_start != npos) m_url.m_search_start += 2;
      if (m_url.m_hash_start != npos) m_url.m_hash_start += 2;
    }
  }
}

orl::result<url> parser::run() {
  state st = state::scheme_start;
  std::size_t p = 0;
  const std::size_t n = m_in.size();
  while (true) {
    int c = at(p);
    bool advance = true;  // false is the standard's "decrease pointer by 1"
    switch (st) {
      case state::scheme_start:
        if (is_alpha(c)) {
          st = state::scheme;
        } else {
          st = state::no_scheme;
          advance = false;
        }
        break;

      case state::scheme:
        p = scan(scheme_plain, p);
        c = at(p);
        if (c == ':') {
          out().resize(p);
          for (std::size_t k = 0; k < p; ++k)
            out()[k] = to_lower(m_in[k]);
          finish_scheme(m_in.substr(0, p));
          const std::string_view scheme = scheme_view();
          if (m_scheme == scheme_class::file) {
            st = state::file;
          } else if (m_url.m_special && m_base != nullptr && m_base->scheme() == scheme) {
            st = state::special_relative_or_authority;
          } else if (m_url.m_special) {
            st = state::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            st = state::path_or_authority;
            ++p;
          } else {
            begin_path();
            m_url.m_opaque_path = true;
            st = state::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a scheme-less reference.
          out().clear();
          st = state::no_scheme;
          p = 0;
          continue;
        }
        break;

      case state::no_scheme:
        if (m_base == nullptr) return failure(msg_no_base);
        if (m_base->m_opaque_path) {
          if (c != '#') return failure(msg_opaque_base);
          m_url = *m_base;
          if (m_url.m_hash_start != npos) {
            out().resize(m_url.m_hash_start);
            m_url.m_hash_start = npos;
          }
          m_scheme_written = m_path_begun = true;
          begin_fragment();
          st = state::fragment;
        } else if (m_base->scheme() != "file") {
          st = state::relative;
          advance = false;
        } else {
          st = state::file;
          advance = false;
        }
        break;

      case state::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          st = state::special_authority_ignore_slashes;
          ++p;
        } else {
          st = state::relative;
          advance = false;
        }
        break;

      case state::path_or_authority:
        if (c == '/') {
          st = state::authority;
        } else {
          st = state::path;
          advance = false;
        }
        break;

      case state::relative:
        if (!m_scheme_written) write_scheme(m_base->scheme());
        if (c == '/' || (m_url.m_special && c == '\\')) {
          st = state::relative_slash;
        } else {
          copy_base_authority();
          copy_base_path();
          if (c == '?') {
            begin_query();
            st = state::query;
          } else if (c == '#') {
            copy_base_query();
            begin_fragment();
            st = state::fragment;
          } else if (c != eof) {
            shorten_path();
            st = state::path;
            advance = false;
          } else {
            copy_base_query();
          }
        }
        break;

      case state::relative_slash:
        if (m_url.m_special && (c == '/' || c == '\\')) {
          st = state::special_authority_ignore_slashes;
        } else if (c == '/') {
          st = state::authority;
        } else {
          copy_base_authority();
          st = state::path;
          advance = false;
        }
        break;

      case state::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/')
          ++p;
        else
          advance = false;
        st = state::special_authority_ignore_slashes;
        break;

      case state::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          st = state::authority;
          advance = false;
        }
        break;

      case state::authority:
        if (!m_authority_started) {
          start_authority();
          m_buffer_start = p;
          // Most authorities are a bare host, perhaps with a port: read them in one scan and
          // leave credentials and brackets to the general states below.
          const auto ends_authority = [&](int b) {
            return b == eof || b == '/' || b == '?' || b == '#' || (m_url.m_special && b == '\\');
          };
          // A special URL's host is usually already what the host parser would make of it.
          std::size_t host_end = m_url.m_special ? scan(clean_domain_plain, p) : p;
          int stop = at(host_end);
          const bool clean =
              m_url.m_special && host_end > p && (ends_authority(stop) || stop == ':');
          if (!clean) {
            host_end = scan(bare_host_plain, host_end);
            stop = at(host_end);
          }
          if (ends_authority(stop) ||
              (stop == ':' && ends_authority(at(scan(authority_plain, host_end + 1))))) {
            if (host_end == p && (stop == ':' || m_url.m_special)) return failure(msg_empty_host);
            const std::string_view host = m_in.substr(p, host_end - p);
            auto written = clean && !detail::ends_in_a_number(host) ? write_clean_domain(host)
                                                                    : write_host(host);
            if (!written) return orl::unexpected(std::move(written.error()));
            p = host_end;
            if (stop == ':') {
              m_port_value = 0;
              m_port_digits = false;
              st = state::port;
            } else {
              st = state::path_start;
              advance = false;
            }
            break;
          }
        }
        p = scan(authority_plain, p);
        c = at(p);
        if (c == '@') {
          if (m_at_sign_seen) {
            if (m_password_token_seen && out().size() == m_url.m_username_end) out().push_back(':');
            out().append("%40");
            if (!m_password_token_seen) m_url.m_username_end = out().size();
          }
          m_at_sign_seen = true;
          append_userinfo(m_in.substr(m_buffer_start, p - m_buffer_start));
          m_buffer_start = p + 1;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (m_url.m_special && c == '\\')) {
          if (m_at_sign_seen && p == m_buffer_start) return failure(msg_empty_host);
          p = m_buffer_start;
          st = state::host;
          m_inside_brackets = false;
          continue;
        }
        break;

      case state::host:
        p = scan(host_plain, p);
        c = at(p);
        if (c == ':' && !m_inside_brackets) {
          if (p == m_buffer_start) return failure(msg_empty_host);
          auto written = write_host(m_in.substr(m_buffer_start, p - m_buffer_start));
          if (!written) return orl::unexpected(std::move(written.error()));
          m_port_value = 0;
          m_port_digits = false;
          st = state::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (m_url.m_special && c == '\\')) {
          if (m_url.m_special && p == m_buffer_start) return failure(msg_empty_host);
          auto written = write_host(m_in.substr(m_buffer_start, p - m_buffer_start));
          if (!written) return orl::unexpected(std::move(written.error()));
          st = state::path_start;
          advance = false;
        } else if (c == '[') {
          m_inside_brackets = true;
        } else if (c == ']') {
          m_inside_brackets = false;
        }
        break;

      case state::port:
        if (is_digit(c)) {
          m_port_value = m_port_value * 10 + static_cast<std::uint32_t>(c - '0');
          if (m_port_value > 65535) return failure(msg_port);
          m_port_digits = true;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (m_url.m_special && c == '\\')) {
          if (m_port_digits) {
            const auto port = static_cast<std::uint16_t>(m_port_value);
            if (default_port(scheme_view()) != port) {
              out().push_back(':');
              out().append(std::to_string(port));
              m_url.m_port = port;
            }
          }
          st = state::path_start;
          advance = false;
        } else {
          return failure(msg_port);
        }
        break;

      case state::file:
        if (!m_scheme_written) write_scheme("file");
        if (c == '/' || c == '\\') {
          st = state::file_slash;
        } else if (m_base != nullptr && m_base->scheme() == "file") {
          copy_base_authority();
          copy_base_path();
          if (c == '?') {
            begin_query();
            st = state::query;
          } else if (c == '#') {
            copy_base_query();
            begin_fragment();
            st = state::fragment;
          } else if (c != eof) {
            if (!starts_with_windows_drive_letter(m_in.substr(p))) {
              shorten_path();
            } else {
              out().resize(m_url.m_pathname_start);
            }
            st = state::path;
            advance = false;
          } else {
            copy_base_query();
          }
        } else {
          write_empty_host();
          st = state::path;
          advance = false;
        }
        break;

      case state::file_slash:
        if (c == '/' || c == '\\') {
          st = state::file_host;
          m_buffer_start = p + 1;
        } else {
          if (m_base != nullptr && m_base->scheme() == "file") {
            copy_base_authority();
            const std::string_view base_path = m_base->pathname();
            std::string_view first;
            if (!base_path.empty()) {
              const std::size_t end = base_path.find('/', 1);
              first = base_path.substr(1, end == npos ? npos : end - 1);
            }
            if (!starts_with_windows_drive_letter(m_in.substr(p)) &&
                is_normalized_windows_drive_letter(first)) {
              begin_path();
              out().push_back('/');
              out().append(first);
            }
          } else {
            write_empty_host();
          }
          st = state::path;
          advance = false;
        }
        break;

      case state::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = m_in.substr(m_buffer_start, p - m_buffer_start);
          advance = false;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter quirk: the would-be host is the path's first segment instead.
            write_empty_host();
            begin_path();
            m_segment_start = out().size();
            out().push_back('/');
            out().append(buffer);
            st = state::path;
          } else if (buffer.empty()) {
            write_empty_host();
            st = state::path_start;
          } else {
            auto written = write_host(buffer);
            if (!written) return orl::unexpected(std::move(written.error()));
            if (std::string_view(out()).substr(m_url.m_host_start) == "localhost") {
              out().resize(m_url.m_host_start);
              m_url.m_host_end = m_url.m_host_start;
              m_url.m_host_kind = host_kind::empty;
            }
            st = state::path_start;
          }
        }
        break;

      case state::path_start:
        if (m_url.m_special) {
          st = state::path;
          if (c != '/' && c != '\\') advance = false;
        } else if (c == '?') {
          begin_query();
          st = state::query;
        } else if (c == '#') {
          begin_fragment();
          st = state::fragment;
        } else if (c != eof) {
          st = state::path;
          if (c != '/') advance = false;
        }
        break;

      case state::path: {
        if (m_segment_start == npos) {
          begin_path();
          m_segment_start = out().size();
          out().push_back('/');
        }
        // Copy runs of ordinary bytes at once; encode the rest one by one.
        while (true) {
          const std::size_t run_end = scan(path_plain, p);
          out().append(m_in, p, run_end - p);
          p = run_end;
          c = at(p);
          if (c == eof || c == '/' || c == '?' || c == '#' || (c == '\\' && m_url.m_special)) break;
          detail::append_encoded(out(), static_cast<unsigned char>(c), detail::path_set);
          ++p;
        }
        const bool slash = c == '/' || (m_url.m_special && c == '\\');
        {
          const std::string_view segment = std::string_view(out()).substr(m_segment_start + 1);
          // Dot segments start with '.' or "%2e"; most segments are over after this one test.
          const bool maybe_dots = !segment.empty() && (segment[0] == '.' || segment[0] == '%');
          if (maybe_dots && is_double_dot(segment)) {
            out().resize(m_segment_start);
            shorten_path();
            if (!slash) out().push_back('/');
          } else if (maybe_dots && is_single_dot(segment)) {
            out().resize(m_segment_start);
            if (!slash) out().push_back('/');
          } else if (m_segment_start == m_url.m_pathname_start && is_file() &&
                     is_windows_drive_letter(segment)) {
            out()[m_segment_start + 2] = ':';
          }
          m_segment_start = npos;
          if (c == '?') {
            begin_query();
            st = state::query;
          } else if (c == '#') {
            begin_fragment();
            st = state::fragment;
          }
        }
        break;
      }

      case state::opaque_path:
        while (true) {
          const std::size_t run_end = scan(opaque_path_plain, p);
          out().append(m_in, p, run_end - p);
          p = run_end;
          c = at(p);
          if (c == eof || c == '?' || c == '#') break;
          if (c == ' ') {
            // A space just before the query or fragment is encoded so that the path never ends
            // in a bare space, which would be lost on re-parsing.
            const int next = at(p + 1);
            out().append(next == '?' || next == '#' ? "%20" : " ");
          } else {
            detail::append_encoded(out(), static_cast<unsigned char>(c), detail::c0_control_set);
          }
          ++p;
        }
        if (c == '?') {
          begin_query();
          st = state::query;
        } else if (c == '#') {
          begin_fragment();
          st = state::fragment;
        }
        break;

      case state::query: {
        const byte_table& plain = m_url.m_special ? special_query_plain : query_plain;
        const detail::encode_set& set =
            m_url.m_special ? detail::special_query_set : detail::query_set;
        while (true) {
          const std::size_t run_end = scan(plain, p);
          out().append(m_in, p, run_end - p);
          p = run_end;
          c = at(p);
          if (c == eof || c == '#') break;
          detail::append_encoded(out(), static_cast<unsigned char>(c), set);
          ++p;
        }
        if (c == '#') {
          begin_fragment();
          st = state::fragment;
        }
        break;
      }

      case state::fragment:
        while (p < n) {
          const std::size_t run_end = scan(fragment_plain, p);
          out().append(m_in, p, run_end - p);
          p = run_end;
          if (p == n) break;
          detail::append_encoded(out(), static_cast<unsigned char>(m_in[p]), detail::fragment_set);
          ++p;
        }
        break;
    }
    if (advance) {
      if (p >= n) break;
      ++p;
    }
  }
  finish();
  return std::move(m_url);
}

orl::result<url> parse(std::string_view input, const url* base) {
  // Leading and trailing C0 controls and spaces go first; they are ASCII, so cutting them from
  // the bytes equals cutting them from the decoded code points.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
    --end;
  std::string_view text = input.substr(begin, end - begin);

  // Invalid UTF-8 is repaired before tabs and newlines are removed, as decoding comes first:
  // removing a tab must not join two stray bytes into a valid sequence.
  std::string cleaned;
  // Tabs, newlines and non-ASCII bytes, eight bytes at a time.
  const input_facts facts = survey(text);
  const std::size_t non_ascii = facts.non_ascii;
  const bool valid = non_ascii == 0 || is_valid_utf8(text);
  if (!valid || facts.tab_or_newline) {
    std::string repaired;
    if (!valid) {
      append_repaired_utf8(text, repaired);
      text = repaired;
    }
    cleaned.reserve(text.size());
    for (const char ch : text) {
      if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
    }
    text = cleaned;
  }
  parser p(text, base, non_ascii);
  return p.run();
}

}  // namespace orl::url
