#pragma once
// Requests and answers as the application sees them, free of the transport's types: the routes
// compile without the network headers, and the transport alone decides how bytes are framed.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orl::server {

using header_fields = std::vector<std::pair<std::string, std::string>>;

struct http_request {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::string remote_address;
  header_fields headers;
  std::string body;

  // The first value of a header (names compare case-insensitively), or empty.
  std::string_view header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string_view> headers_named(std::string_view name) const;
};

struct http_response {
  int status = 200;
  header_fields headers;
  // Shared, so that a file kept in memory goes out without a copy.
  std::shared_ptr<const std::string> body;
  // Whether the connection must close after this answer (the request could not be framed).
  bool close = false;

  void set_header(std::string name, std::string value);
  std::size_t body_size() const { return body ? body->size() : 0; }
};

// What the transport calls for each request, on one of its threads.
class http_handler {
 public:
  virtual ~http_handler() = default;
  // Whether answering may block for long (a password hash): such requests run on a separate pool
  // so that they never hold up the network threads.
  virtual bool blocks(const http_request& request) const = 0;
  virtual http_response handle(const http_request& request) = 0;
  // The answer to a request the transport refused before it was complete (400, 413, 431, ...);
  // method and path are empty when the request line itself was unreadable.
  virtual http_response refusal(const http_request& partial, int status,
                                std::string_view message) = 0;
};

}  // namespace orl::server
