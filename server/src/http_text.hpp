#pragma once
// Small pieces of HTTP text handling shared by the transport and the routes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_message.hpp"

namespace orl::server {

// Without the spaces and tabs HTTP allows around header values and list items.
std::string_view trim(std::string_view s);

// ASCII lower case.
std::string ascii_lower(std::string_view s);
bool iequal(std::string_view a, std::string_view b);

// Control characters as \xHH, so that a logged path cannot forge log lines.
std::string printable(std::string_view text);

// The path of an origin-form request target ("/a%20b?q" -> "/a b"), or nothing when an escape
// is malformed or decodes to NUL.
std::optional<std::string> decode_request_path(std::string_view target);

// Whether the request declares a JSON body (parameters such as charset allowed).
bool is_json_content_type(const http_request& request);

// The value of the named cookie in the request's Cookie headers, if present.
std::optional<std::string> cookie_value(const http_request& request, std::string_view name);

// Whether a Transfer-Encoding value names exactly one coding, chunked (in any case): the only
// framing this server reads. A coding before it ("identity, chunked", "gzip, chunked") would have
// to be undone and is refused rather than ignored.
bool is_only_chunked(std::string_view transfer_encoding);

// Follows the framing of a chunked body (RFC 9112 §7.1) as its bytes arrive, to find a framing
// line that ends otherwise than in CRLF. The parser would wait for that CRLF until the request
// timed out; this lets the server refuse it at once. Chunk data is skipped by its declared size;
// what follows the end of the body is not looked at.
class chunked_framing {
 public:
  // Takes the next bytes of the body; false once a line ended in a bare LF or a bare CR, and
  // from then on.
  bool feed(std::string_view bytes);
  bool ended() const { return m_at == at::done; }

 private:
  enum class at {
    size_line,    // chunk-size [chunk-ext]
    size_end,     // the LF of the size line's CRLF
    data,         // m_left bytes of chunk data
    data_end_cr,  // the CRLF after the data
    data_end_lf,
    field_start,  // a trailer field or the final empty line
    field_line,
    field_end,
    final_end,  // the LF of the final empty line
    done,
    broken,
  };
  at m_at = at::size_line;
  std::uint64_t m_size = 0;
  std::uint64_t m_left = 0;
  bool m_in_extension = false;
};

}  // namespace orl::server
