/*
 * Turns an app-scheme URI into a complete response: app_request_path cuts out the path,
 * lookup_asset finds the body, and answer_app_request adds status and headers. make_app_request
 * stands apart: it checks the form of a method and URI and copies both into a record, which
 * answer_app_request does not need. No state is kept between calls.
 */
#include "orl/assets/app_request.hpp"

namespace orl::assets {

namespace {

// RFC 9110 5.6.2: tchar.
bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// RFC 3986 3.1: scheme ":" and then printable ASCII without spaces.
bool is_absolute_uri(std::string_view uri) noexcept {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A digit, "+", "-" or "." may not come first: "a1:x" passes, "1a:x" does not.
    if (!(alpha || (i > 0 && other))) return false;
  }
  for (const char c : uri) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

result<app_request> make_app_request(std::string_view method, std::string_view uri) {
  if (!is_token(method) || !is_absolute_uri(uri)) {
    return fail(error_kind::invalid_input, "request line cannot be read");
  }
  return app_request{std::string(method), std::string(uri)};
}

std::string_view app_request_path(std::string_view uri) noexcept {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t prefix_size = app_scheme.size() + 3 + app_host.size();
  // The size test comes first because substr throws when its start lies past the end, and a throw
  // out of a noexcept function ends the program. The prefix is 8 + 3 + 9 = 20 characters.
  if (uri.size() < prefix_size || uri.substr(0, app_scheme.size()) != app_scheme ||
      uri.substr(app_scheme.size(), 3) != "://" ||
      uri.substr(app_scheme.size() + 3, app_host.size()) != app_host) {
    return {};
  }
  const std::string_view rest = uri.substr(prefix_size);
  // "orlendis://localhost.example/x" or "orlendis://localhost:1/x" name another authority: that
  // is not our host, so it gets the root document like any other host.
  if (!rest.empty() && rest.front() != '/') return {};
  return rest;
}

app_response answer_app_request(const bundle& assets, std::string_view uri,
                                const app_scheme_settings& settings,
                                const diagnostic_sink& diagnostics) {
  app_response response;
  auto answer = lookup_asset(assets, app_request_path(uri), diagnostics);
  if (!answer) {
    const std::string& text = answer.error().message;
    // Reached only when even the root document gives no body; the extra headers are left out here.
    response.status = 500;
    response.content_type = "text/plain";
    response.headers = {{"Access-Control-Allow-Origin", settings.window_origin},
                        {"Content-Type", "text/plain"}};
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.headers = settings.extra_headers;
  response.headers.emplace_back("Access-Control-Allow-Origin", settings.window_origin);
  response.headers.emplace_back("Content-Type", answer->content_type);
  if (answer->content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", *answer->content_security_policy);
  }
  // Moved only now, since the Content-Type header above copies the same string.
  response.content_type = std::move(answer->content_type);
  response.body = std::move(answer->body);
  return response;
}

}  // namespace orl::assets
