#include <atomic>

#include "host_parser.hpp"
#include "orl/url/url.hpp"

namespace orl::url {

namespace {
constexpr std::size_t npos = std::string::npos;
}

namespace {

// The default port of a special scheme, or 0. A plain integer: handing std::optional back through
// memory on this hot path cost more than the comparisons.
std::uint16_t port_of_scheme(std::string_view scheme) noexcept {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : 0;
    case 3:
      return scheme == "wss" ? 443 : scheme == "ftp" ? 21 : 0;
    case 4:
      return scheme == "http" ? 80 : 0;
    case 5:
      return scheme == "https" ? 443 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const std::uint16_t port = port_of_scheme(scheme);
  if (port == 0) return std::nullopt;
  return port;
}

bool is_special_scheme(std::string_view scheme) {
  return port_of_scheme(scheme) != 0 || scheme == "file";
}

std::string host::serialize() const {
  std::string out;
  switch (kind) {
    case host_kind::ipv4:
      detail::serialize_ipv4(ipv4, out);
      break;
    case host_kind::ipv6:
      out.push_back('[');
      detail::serialize_ipv6(ipv6, out);
      out.push_back(']');
      break;
    case host_kind::domain:
    case host_kind::opaque:
    case host_kind::empty:
      out = text;
      break;
  }
  return out;
}

origin::origin(std::string scheme, orl::url::host tuple_host, std::uint16_t port)
    : m_scheme(std::move(scheme)), m_host(std::move(tuple_host)), m_port(port) {}

origin origin::make_opaque() {
  // Identities only ever increase, so no two opaque origins share one.
  static std::atomic<std::uint64_t> next_id{1};
  origin o;
  o.m_opaque_id = next_id.fetch_add(1, std::memory_order_relaxed);
  return o;
}

std::string origin::serialize() const {
  if (is_opaque()) return "null";
  std::string out = m_scheme;
  out.append("://");
  out.append(m_host.serialize());
  if (default_port(m_scheme) != m_port) {
    out.push_back(':');
    out.append(std::to_string(m_port));
  }
  return out;
}

bool operator==(const origin& a, const origin& b) {
  if (a.is_opaque() || b.is_opaque()) return a.m_opaque_id == b.m_opaque_id;
  return a.m_port == b.m_port && a.m_scheme == b.m_scheme && a.m_host == b.m_host;
}

std::size_t url::path_end() const {
  if (m_search_start != npos) return m_search_start;
  if (m_hash_start != npos) return m_hash_start;
  return m_href.size();
}

std::string_view url::username() const {
  if (!m_has_host) return {};
  return std::string_view(m_href).substr(m_scheme_end + 3, m_username_end - m_scheme_end - 3);
}

std::string_view url::password() const {
  if (!m_has_host || m_username_end >= m_host_start || m_href[m_username_end] != ':') return {};
  return std::string_view(m_href).substr(m_username_end + 1, m_host_start - m_username_end - 2);
}

std::optional<orl::url::host> url::host_record() const {
  if (!m_has_host) return std::nullopt;
  orl::url::host h;
  h.kind = m_host_kind;
  h.text.assign(hostname());
  if (m_host_kind == host_kind::ipv4) h.ipv4 = m_ipv4;
  if (m_host_kind == host_kind::ipv6) h.ipv6 = m_ipv6;
  return h;
}

std::optional<std::string_view> url::query() const {
  if (m_search_start == npos) return std::nullopt;
  const std::size_t end = m_hash_start != npos ? m_hash_start : m_href.size();
  return std::string_view(m_href).substr(m_search_start + 1, end - m_search_start - 1);
}

std::optional<std::string_view> url::fragment() const {
  if (m_hash_start == npos) return std::nullopt;
  return std::string_view(m_href).substr(m_hash_start + 1);
}

std::string_view url::host() const {
  if (!m_has_host) return {};
  return std::string_view(m_href).substr(m_host_start, m_pathname_start - m_host_start);
}

std::string_view url::hostname() const {
  if (!m_has_host) return {};
  return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::string_view url::port_string() const {
  if (!m_port) return {};
  return std::string_view(m_href).substr(m_host_end + 1, m_pathname_start - m_host_end - 1);
}

std::string_view url::pathname() const {
  return std::string_view(m_href).substr(m_pathname_start, path_end() - m_pathname_start);
}

std::string_view url::search() const {
  const auto q = query();
  if (!q || q->empty()) return {};
  return std::string_view(m_href).substr(m_search_start, q->size() + 1);
}

std::string_view url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  return std::string_view(m_href).substr(m_hash_start);
}

origin url::get_origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's path is the URL of the document that made it.
    const auto inner = parse(pathname());
    if (inner &&
        (inner->scheme() == "http" || inner->scheme() == "https" || inner->scheme() == "file")) {
      return inner->get_origin();
    }
    return origin::make_opaque();
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    return origin(std::string(s), *host_record(), m_port ? *m_port : *default_port(s));
  }
  return origin::make_opaque();
}

}  // namespace orl::url
