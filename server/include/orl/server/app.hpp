#pragma once
// The reference server as an object: create it from a configuration, bind, run on the calling
// thread until stop() is called from another. Tests run it in-process; main() wraps it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <orl/base/result.hpp>
#include <orl/server/passwords.hpp>
#include <orl/server/throttle.hpp>

namespace orl::server {

// One network thread per core, a few at most: the work per request is small, and more threads
// than cores only contend.
int default_network_threads();

struct server_config {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0 picks a free port
  std::filesystem::path data_dir;
  // Both empty: use (and create when needed) the development CA in data_dir/tls.
  std::filesystem::path certificate;
  std::filesystem::path private_key;
  std::filesystem::path web_root;
  std::string log_level = "info";  // trace, debug, info, warn, error, critical, off
  password_cost cost = password_cost::interactive();
  int threads = default_network_threads();  // connections are served asynchronously
  int max_concurrent_hashes = 4;
  // Connections beyond this many are closed at once, unless one of the address holding the most,
  // waiting for a handshake, a request head or its next request, can be closed to make room.
  int max_connections = 512;
  // Open connections from one peer (an IPv4 address or an IPv6 /64) at most.
  int max_connections_per_address = 64;
  // The TLS handshake, and then the whole request head (and again the body), must arrive within
  // this time; a keep-alive connection may wait this long for its next request.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds idle_timeout{5'000};
  // Allows a new, empty database where the data directory shows an earlier one existed.
  bool reset = false;
  std::chrono::seconds session_lifetime{7 * 24 * 3600};
  login_throttle::limits throttle{};
  std::size_t max_body_bytes = 64 * 1024;
  std::size_t max_json_depth = 16;
};

inline constexpr const char* session_cookie_name = "__Host-orlendis_session";

class server_app {
 public:
  // Opens the database and loads (or makes) the certificate; binds nothing yet.
  static result<std::unique_ptr<server_app>> create(server_config config);
  ~server_app();
  server_app(const server_app&) = delete;
  server_app& operator=(const server_app&) = delete;

  // Binds the listening socket and returns the bound port.
  result<int> bind();
  // Serves until stop(); returns at once if stop() came first. Fails when the server had to stop
  // by itself (its database file vanished).
  result<void> run();
  // Ends run() from any thread: idle connections close, requests under way finish.
  void stop();

  // "https://HOST:PORT/" for the bound port.
  std::string url() const;
  // The CA a client must trust when the development certificate is in use, otherwise empty.
  const std::filesystem::path& development_ca() const;
  const std::filesystem::path& database_file() const;
  // The most password hashes that ran at once so far.
  int peak_concurrent_hashes() const;
  // The cost of the hash spent on unknown user names.
  password_cost dummy_password_cost() const;

 private:
  class impl;
  explicit server_app(std::unique_ptr<impl> state);
  std::unique_ptr<impl> m_impl;
};

}  // namespace orl::server
