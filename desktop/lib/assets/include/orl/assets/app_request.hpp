#pragma once
// The app scheme's request-to-response rule, free of the engine: URI in, status, headers and body
// out. The window shell's scheme handler runs it on its task pool.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orl/assets/bundle.hpp"
#include "orl/assets/lookup.hpp"

namespace orl::assets {

// The app scheme and the one host it serves.
inline constexpr std::string_view app_scheme = "orlendis";
inline constexpr std::string_view app_host = "localhost";

using header = std::pair<std::string, std::string>;

struct app_scheme_settings {
  std::string window_origin;          // sent as Access-Control-Allow-Origin on every answer
  std::vector<header> extra_headers;  // the manifest's extra headers; none in this build
};

struct app_response {
  unsigned status = 200;
  std::string content_type;
  std::vector<header> headers;  // Content-Type included
  bytes body;
};

// What the handler reads from the engine's request. Only the URI decides the answer.
struct app_request {
  std::string method;
  std::string uri;
};

// A request record from the engine's parts; fails when the method is not an HTTP token or the
// URI is not an absolute URI of printable ASCII.
result<app_request> make_app_request(std::string_view method, std::string_view uri);

// The path an app-scheme URI asks for: the text after "orlendis://localhost" with query and
// fragment cut off; empty (the root document) for any other host. A prefix is enough: the engine
// hands over the URI it has parsed and serialised itself, so the authority is spelled exactly
// so, and the path comes in its canonical, still percent-encoded form, which the lookup decodes
// by its own rule.
std::string_view app_request_path(std::string_view uri) noexcept;

// The complete answer to a request for `uri`; method, headers and body of the request play no
// part, so every method and any Range get this same answer.
app_response answer_app_request(const bundle& assets, std::string_view uri,
                                const app_scheme_settings& settings,
                                const diagnostic_sink& diagnostics = {});

}  // namespace orl::assets
