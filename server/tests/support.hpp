#pragma once
// Test helpers: temporary directories, an in-process server on a free port, and an HTTPS client
// that checks the server's certificate against the development CA.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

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

// A configuration for tests: port 0, minimum hash cost, quiet log.
server_config test_config(const std::filesystem::path& data_dir,
                          const std::filesystem::path& web_root);

// A small web root like the client's build output.
void write_web_root(const std::filesystem::path& dir);

class running_server {
 public:
  explicit running_server(server_config config);
  ~running_server();
  running_server(const running_server&) = delete;
  running_server& operator=(const running_server&) = delete;

  std::unique_ptr<httplib::Client> client() const;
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
std::unique_ptr<httplib::Client> https_client(int port, const std::filesystem::path& ca);

// The "name=value" part of the answer's session cookie, if it set one.
std::optional<std::string> session_cookie(const httplib::Result& r);

inline const httplib::Headers json_type{{"Content-Type", "application/json"}};

// Registers the installation and creates the company "Acme" with administrator admin/secret.
void complete_setup(httplib::Client& c, const std::string& settings = "{\"theme\":\"dark\"}");

}  // namespace orl::server::testing
