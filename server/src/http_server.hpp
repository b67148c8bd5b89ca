#pragma once
// The HTTPS transport: an asynchronous server on a small fixed set of threads, each with its own
// event loop; a connection lives on one of them from accept to close, so its request is parsed,
// answered and written on one thread. It bounds everything a client controls: the size of a
// request head and body (read no further than the limit), the time for the TLS handshake, for the
// whole head, for the body and for an idle keep-alive connection, and the number of open
// connections, in all and from one peer address.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <orl/base/result.hpp>

#include "http_message.hpp"

namespace orl::server {

struct transport_limits {
  std::size_t max_head_bytes = 16 * 1024;  // request line and headers together
  std::size_t max_header_fields = 100;
  std::size_t max_body_bytes = 64 * 1024;
  int max_connections = 512;
  // From one peer: an IPv4 address, or an IPv6 /64 (what one host is usually given).
  int max_connections_per_address = 64;
  int max_requests_per_connection = 1000;
  std::chrono::milliseconds handshake_timeout{10'000};
  std::chrono::milliseconds request_timeout{10'000};  // the whole head; again for the body
  std::chrono::milliseconds idle_timeout{5'000};      // between requests on one connection
  std::chrono::milliseconds write_timeout{30'000};
};

class http_server {
 public:
  struct options {
    std::filesystem::path certificate;  // PEM chain
    std::filesystem::path private_key;  // PEM
    int threads = 4;                    // network threads
    int blocking_threads = 4;           // for handlers that block (see http_handler::blocks)
    transport_limits limits;
  };

  // Loads the certificate and key; binds nothing yet.
  static result<std::unique_ptr<http_server>> create(options opts, http_handler& handler);
  ~http_server();
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // Binds a listening socket (without SO_REUSEPORT, so a taken port is an error) and returns
  // the port.
  result<int> bind(const std::string& host, int port);
  // Serves until stop(); returns at once if stop() came first.
  void run();
  // Stops accepting, closes idle connections and lets requests under way finish. Safe from any
  // thread, also before run().
  void stop();
  // Ends run() with this error (after the same graceful stop), for a failure that makes serving
  // pointless, such as a vanished database.
  void stop_with_error(std::string message);
  // The error given to stop_with_error, if any.
  std::string failure() const;

  // Open connections right now (for tests and diagnostics).
  int open_connections() const;

 private:
  class impl;
  explicit http_server(std::unique_ptr<impl> state);
  std::unique_ptr<impl> m_impl;
};

}  // namespace orl::server
