#pragma once
// URL records, parsing and origins after the WHATWG URL Standard.
//
// A parsed url keeps its serialization (href) in one buffer with the offsets of its components,
// so copying costs one allocation and moving none; every getter returns a view into that buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orl/base/result.hpp"

namespace orl::url {

enum class host_kind { domain, ipv4, ipv6, opaque, empty };

// A parsed host. `text` holds the host's serialization (domain, opaque host, dotted IPv4,
// bracketed IPv6, or "" for the empty host); `ipv4` and `ipv6` hold the numbers of an address
// host and are zero otherwise, so that equality compares kind and value.
struct host {
  host_kind kind = host_kind::empty;
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};

  // The host serializer: IPv4 dotted decimal, IPv6 compressed in brackets, otherwise the text.
  std::string serialize() const;
  friend bool operator==(const host&, const host&) = default;
};

// The scheme's default port: 21 ftp, 80 http and ws, 443 https and wss; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// True for the special schemes: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

// An origin: a tuple (scheme, host, port with the scheme's default filled in) or an opaque origin
// that equals only itself and its copies.
class origin {
 public:
  // A tuple origin; `port` is the effective port (the scheme's default when the URL had none).
  origin(std::string scheme, orl::url::host tuple_host, std::uint16_t port);

  // A new opaque origin, distinct from every other one made before.
  static origin make_opaque();

  bool is_opaque() const { return m_opaque_id != 0; }
  // Tuple parts; empty (scheme, host) and 0 for an opaque origin.
  const std::string& scheme() const { return m_scheme; }
  const orl::url::host& host() const { return m_host; }
  std::uint16_t port() const { return m_port; }

  // "scheme://host[:port]" with the port only when it is not the scheme's default, or "null".
  std::string serialize() const;

  friend bool operator==(const origin& a, const origin& b);

 private:
  origin() = default;

  std::uint64_t m_opaque_id = 0;
  std::string m_scheme;
  orl::url::host m_host;
  std::uint16_t m_port = 0;
};

class url;

// The basic URL parser, with an optional base URL. Input is any byte string: invalid UTF-8 is
// read as U+FFFD, NULs are ordinary code points. Fails with a message such as "empty host".
[[nodiscard]] orl::result<url> parse(std::string_view input, const url* base = nullptr);

class url {
 public:
  // The URL record's components.
  std::string_view scheme() const { return {m_href.data(), m_scheme_end}; }
  std::string_view username() const;
  std::string_view password() const;
  // The host, built on each call (the record keeps only its serialization): hold it by value.
  std::optional<orl::url::host> host_record() const;
  bool has_host() const { return m_has_host; }
  // Absent when the URL has no port or its port is the scheme's default.
  std::optional<std::uint16_t> port() const { return m_port; }
  bool has_opaque_path() const { return m_opaque_path; }
  // The serialized path (same as pathname()).
  std::string_view path() const { return pathname(); }
  // Query and fragment without their "?" and "#"; absent and empty are different.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool is_special() const { return m_special; }
  const std::string& href() const { return m_href; }

  // The URL API getters.
  std::string_view protocol() const { return {m_href.data(), m_scheme_end + 1}; }
  std::string_view host() const;      // host[:port], or ""
  std::string_view hostname() const;  // host, or ""
  std::string_view port_string() const;
  std::string_view pathname() const;
  std::string_view search() const;  // "?query", or "" when the query is absent or empty
  std::string_view hash() const;    // "#fragment", or "" when the fragment is absent or empty
  std::string origin_serialized() const { return get_origin().serialize(); }

  // The URL's origin; every call for a URL with an opaque origin makes a new opaque origin.
  origin get_origin() const;

  friend bool operator==(const url& a, const url& b) { return a.m_href == b.m_href; }

 private:
  friend class parser;
  url() = default;

  std::size_t path_end() const;

  // Offsets into m_href:
  //   scheme ':' ['//' username [':' password] ['@']] host [':' port] ['/.'] path ['?' query]
  //   ['#' fragment]
  std::string m_href;
  std::size_t m_scheme_end = 0;                    // the ':' after the scheme
  std::size_t m_username_end = 0;                  // end of the username; start is m_scheme_end + 3
  std::size_t m_host_start = 0;                    // first byte of the host
  std::size_t m_host_end = 0;                      // one past the host
  std::size_t m_pathname_start = 0;                // first byte of the path
  std::size_t m_search_start = std::string::npos;  // the '?', or npos
  std::size_t m_hash_start = std::string::npos;    // the '#', or npos
  std::array<std::uint16_t, 8> m_ipv6{};
  std::uint32_t m_ipv4 = 0;
  std::optional<std::uint16_t> m_port;
  host_kind m_host_kind = host_kind::empty;
  bool m_has_host = false;
  bool m_opaque_path = false;
  bool m_special = false;
};

}  // namespace orl::url
