#pragma once
// Test helpers: temporary directories, an in-process server on a free port, an HTTPS client
// (libcurl) that checks the server's certificate against the development CA, and a raw TLS
// connection for requests no well-behaved client would send.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <orl/server/app.hpp>

namespace orl::server::testing {

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

using header_list = std::vector<std::pair<std::string, std::string>>;

struct http_answer {
  int status = 0;
  header_list headers;  // as received, in order
  std::string body;
  // The first value of a header (case-insensitive name), or empty.
  std::string get_header_value(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// An answer, or the transport error (a libcurl code) that prevented one.
class http_result {
 public:
  http_result() = default;
  explicit http_result(http_answer a) : m_answer(std::move(a)) {}
  http_result(int code, std::string text) : m_error(code), m_error_text(std::move(text)) {}
  explicit operator bool() const { return m_answer.has_value(); }
  const http_answer* operator->() const { return &*m_answer; }
  const http_answer& operator*() const { return *m_answer; }
  int error() const { return m_error; }
  const std::string& error_text() const { return m_error_text; }

 private:
  std::optional<http_answer> m_answer;
  int m_error = 0;
  std::string m_error_text;
};

// One keep-alive connection's worth of HTTPS requests to base_url ("https://host:port"). With an
// empty ca it trusts the system's store. It sends no Accept-Encoding unless told, so bodies
// arrive as the server sent them.
class https_client {
 public:
  https_client(std::string base_url, std::filesystem::path ca);
  ~https_client();
  https_client(const https_client&) = delete;
  https_client& operator=(const https_client&) = delete;

  http_result Get(const std::string& path, const header_list& headers = {});
  http_result Head(const std::string& path, const header_list& headers = {});
  // An empty body with Content-Length: 0.
  http_result Post(const std::string& path);
  http_result Post(const std::string& path, const std::string& body,
                   const std::string& content_type);
  http_result Post(const std::string& path, const header_list& headers, const std::string& body,
                   const std::string& content_type);
  http_result Delete(const std::string& path, const header_list& headers = {});
  // Any method; a body (possibly empty) is sent for every method but GET and HEAD.
  http_result send(const std::string& method, const std::string& path,
                   const header_list& headers = {}, const std::string& body = {});
  void set_timeout(std::chrono::seconds t) { m_timeout = t; }

 private:
  struct handle;
  std::unique_ptr<handle> m_handle;
  std::string m_base;
  std::filesystem::path m_ca;
  std::chrono::seconds m_timeout{60};
};

// A configuration for tests: port 0, minimum hash cost, quiet log.
server_config test_config(const std::filesystem::path& data_dir,
                          const std::filesystem::path& web_root);

// A small web root like the client's build output.
void write_web_root(const std::filesystem::path& dir);

// The whole content of a file (empty when it cannot be read).
std::string slurp(const std::filesystem::path& p);

enum class key_kind { ec_p256, rsa_2048 };

// A self-signed certificate for localhost valid from now+not_before to now+not_after (seconds),
// and its key, as PEM files.
void write_self_signed_certificate(const std::filesystem::path& cert,
                                   const std::filesystem::path& key, key_kind kind,
                                   long not_before = -3600, long not_after = 3600);

class running_server {
 public:
  explicit running_server(server_config config);
  ~running_server();
  running_server(const running_server&) = delete;
  running_server& operator=(const running_server&) = delete;

  std::unique_ptr<https_client> client() const;
  int port() const { return m_port; }
  const std::filesystem::path& ca() const { return m_ca; }
  server_app& app() { return *m_app; }

 private:
  std::unique_ptr<server_app> m_app;
  std::thread m_thread;
  int m_port = 0;
  std::filesystem::path m_ca;
};

// An HTTPS client for https://localhost:port that trusts only the given CA.
std::unique_ptr<https_client> make_client(int port, const std::filesystem::path& ca);

// The "name=value" part of the answer's session cookie, if it set one.
std::optional<std::string> session_cookie(const http_result& r);

// Registers the installation and creates the company "Acme" with administrator admin/secret.
void complete_setup(https_client& c, const std::string& settings = "{\"theme\":\"dark\"}");

// A TLS connection to 127.0.0.1:port that sends exactly the bytes it is given (no certificate
// check: these tests are about what the server does with the bytes).
class raw_tls {
 public:
  // Connects, and shakes hands unless handshake is false (then it is a bare TCP connection). With
  // from, the connection leaves from that local address (such as 127.0.0.2).
  explicit raw_tls(int port, bool handshake = true, const char* from = nullptr);
  ~raw_tls();
  raw_tls(const raw_tls&) = delete;
  raw_tls& operator=(const raw_tls&) = delete;

  bool connected() const { return m_connected; }
  // Writes all of data; false once the peer has closed or reset the connection.
  bool send(std::string_view data);
  // Whether the server has sent something (or closed) within the wait.
  bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Reads until the peer closes, the deadline passes, or `until` returns true for what was read.
  std::string receive(std::chrono::milliseconds deadline,
                      const std::function<bool(const std::string&)>& until = {});
  // Whether the peer closed the connection (end of stream or reset) within the wait.
  bool closed_within(std::chrono::milliseconds wait);
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
  bool m_connected = false;
};

// A parsed HTTP/1.1 answer read off a raw connection.
struct raw_answer {
  int status = 0;
  header_list headers;
  std::string body;
  std::string get_header_value(std::string_view name) const;
};

// Splits the complete answers in text (Content-Length framing only, as this server sends), in
// order, leaving out a last one whose body is still short;
// answers to HEAD requests have no body, so those are not expected here.
std::vector<raw_answer> parse_answers(const std::string& text);

}  // namespace orl::server::testing
