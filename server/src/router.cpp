/*
 * Handles a request in two stages: route_request picks an API operation from a table or a static
 * file, then finish adds the common headers and writes the log line. refusal joins at the second
 * stage with an error already decided, so both ways in leave through finish. The constructor fills
 * the route table and nothing here changes it later, so pointers returned by find and find_method
 * stay good for the router's life. blocks runs the same lookups without calling the operation.
 */
#include "router.hpp"

#include <utility>

#include "http_text.hpp"

namespace orl::server {
namespace {

const char* const security_policy =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; "
    "object-src 'none'";

// The slash in the prefix keeps neighbours apart: "/api/v1/x" is an API path, "/apiary" goes to
// the static files.
bool is_api_path(std::string_view path) {
  return path == "/api" || path.starts_with("/api/");
}

http_response method_not_allowed(std::string allow) {
  auto res = json_error(405, "method not allowed");
  res.set_header("Allow", std::move(allow));
  return res;
}

}  // namespace

site_router::site_router(api_operations& api, const static_site& site,
                         std::shared_ptr<spdlog::logger> log)
    : m_api(api), m_site(site), m_log(std::move(log)) {
  using a = api_operations;
  m_routes = {
      {"/api/v1/setup/status", {{"GET", &a::setup_status, false}}},
      {"/api/v1/setup/registration", {{"POST", &a::register_installation, false}}},
      // Creating the administrator and logging in hash a password.
      {"/api/v1/setup/administrator", {{"POST", &a::create_administrator, true}}},
      {"/api/v1/auth/session",
       {{"GET", &a::read_session, false},
        {"POST", &a::log_in, true},
        {"DELETE", &a::log_out, false}}},
      {"/api/v1/company", {{"GET", &a::read_company, false}}},
  };
  // Collected in table order, so the session route gets "GET, HEAD, POST, DELETE".
  for (auto& r : m_routes) {
    for (const auto& m : r.methods) {
      if (!r.allow.empty()) r.allow += ", ";
      r.allow += m.method;
      // HEAD is answered wherever GET is (see find_method).
      if (m.method == std::string_view("GET")) r.allow += ", HEAD";
    }
  }
}

// Compares whole paths, so a trailing slash makes an API path unknown; null means no such route.
const site_router::route* site_router::find(std::string_view path) const {
  for (const auto& r : m_routes) {
    if (path == r.path) return &r;
  }
  return nullptr;
}

const site_router::method_entry* site_router::find_method(const route& r,
                                                          std::string_view method) const {
  // HEAD is GET without the body; the transport leaves the body out.
  if (method == "HEAD") method = "GET";
  for (const auto& m : r.methods) {
    if (method == m.method) return &m;
  }
  return nullptr;
}

// False also for static files and for an unknown path or method: no entry is found for these and
// no API operation runs.
bool site_router::blocks(const http_request& request) const {
  const route* r = find(request.path);
  if (!r) return false;
  const method_entry* m = find_method(*r, request.method);
  return m && m->blocks;
}

http_response site_router::handle(const http_request& request) {
  return finish(request, route_request(request));
}

http_response site_router::route_request(const http_request& request) {
  if (!is_api_path(request.path)) {
    if (request.method != "GET" && request.method != "HEAD") return method_not_allowed("GET, HEAD");
    return static_file(request);
  }
  // The checks go from path to method to origin, so an unknown path is a 404 whatever its method,
  // and an operation runs only once all of them have passed.
  http_response res;
  const route* r = find(request.path);
  if (!r) {
    res = json_error(404, "no such operation");
  } else if (const method_entry* m = find_method(*r, request.method); !m) {
    res = method_not_allowed(r->allow);
  } else if (request.method != "GET" && request.method != "HEAD" &&
             request.header("Sec-Fetch-Site") == "cross-site") {
    // Browsers mark requests from other sites (Fetch Metadata); none of ours ever is one.
    res = json_error(403, "cross-site request refused");
  } else {
    // m is never null here: declared in the condition above, it stays in scope for the later
    // branches, and the first of them took the null case.
    res = (m_api.*(m->run))(request);
  }
  res.set_header("Cache-Control", "no-store");
  return res;
}

http_response site_router::static_file(const http_request& request) const {
  auto answer = m_site.get(request.path, accepts_brotli(request.header("Accept-Encoding")),
                           request.header("If-None-Match"));
  http_response res;
  // The caching headers are set before the 304 return because a 304 has to carry them as a 200
  // would; content type and body follow only for a full answer.
  res.set_header("Cache-Control", answer.cache_control);
  if (!answer.etag.empty()) res.set_header("ETag", answer.etag);
  if (answer.vary_encoding) res.set_header("Vary", "Accept-Encoding");
  if (answer.not_modified) {
    res.status = 304;
    return res;
  }
  res.status = answer.status;
  res.set_header("Content-Type", answer.content_type);
  if (!answer.content_encoding.empty()) res.set_header("Content-Encoding", answer.content_encoding);
  res.body = std::move(answer.body);
  return res;
}

// partial may have an empty method or path; finish logs "-" in their place.
http_response site_router::refusal(const http_request& partial, int status,
                                   std::string_view message) {
  auto res = json_error(status, message);
  res.set_header("Cache-Control", "no-store");
  return finish(partial, std::move(res));
}

http_response site_router::finish(const http_request& request, http_response res) const {
  // No operation sets these, so they are appended without looking for an earlier value.
  res.headers.emplace_back("Content-Security-Policy", security_policy);
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.headers.emplace_back("Referrer-Policy", "no-referrer");
  res.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  res.headers.emplace_back("X-Frame-Options", "DENY");
  res.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  // Method, path and status only: query strings, headers and bodies may carry secrets.
  if (!m_log->should_log(spdlog::level::info)) return res;
  m_log->info("{} {} {} {} {}", request.remote_address,
              request.method.empty() ? "-" : printable(request.method),
              request.path.empty() ? "-" : printable(request.path), res.status, res.body_size());
  return res;
}

}  // namespace orl::server
