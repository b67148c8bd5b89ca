#include "support.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace orl::server::testing {

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "orlendis-server-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

server_config test_config(const fs::path& data_dir, const fs::path& web_root) {
  server_config c;
  c.host = "127.0.0.1";
  c.port = 0;
  c.data_dir = data_dir;
  c.web_root = web_root;
  c.cost = password_cost::minimum();
  c.log_level = "warn";
  c.threads = 16;
  return c;
}

void write_web_root(const fs::path& dir) {
  fs::create_directories(dir / "assets");
  std::ofstream(dir / "index.html")
      << "<!doctype html><html><head><script type=\"module\" "
         "src=\"/assets/index-zWvfKja5.js\"></script></head><body></body></html>\n";
  std::ofstream(dir / "assets" / "index-zWvfKja5.js") << "console.log('client');\n";
  std::ofstream(dir / "assets" / "index-DnrNk4QI.css") << "body{margin:0}\n";
  std::ofstream(dir / "robots.txt") << "User-agent: *\n";
  std::ofstream(dir / "site.webmanifest") << "{}\n";
  std::ofstream(dir / "my-settings.json") << "{}\n";
}

running_server::running_server(server_config config) {
  ::signal(SIGPIPE, SIG_IGN);
  auto created = server_app::create(std::move(config));
  if (!created) throw std::runtime_error("server: " + created.error().message);
  m_app = std::move(*created);
  auto port = m_app->bind();
  if (!port) throw std::runtime_error("bind: " + port.error().message);
  m_port = *port;
  m_ca = m_app->development_ca();
  // The socket is already listening, so clients may connect before run() starts accepting.
  m_thread = std::thread([this] {
    auto ran = m_app->run();
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
  });
}

running_server::~running_server() {
  m_app->stop();
  m_thread.join();
}

std::unique_ptr<httplib::Client> running_server::client() const {
  return https_client(m_port, m_ca);
}

std::unique_ptr<httplib::Client> https_client(int port, const fs::path& ca) {
  auto c = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(port));
  c->set_ca_cert_path(ca.c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(30);
  c->set_read_timeout(60);
  c->set_write_timeout(60);
  return c;
}

std::optional<std::string> session_cookie(const httplib::Result& r) {
  if (!r || !r->has_header("Set-Cookie")) return std::nullopt;
  std::string v = r->get_header_value("Set-Cookie");
  return v.substr(0, v.find(';'));
}

void complete_setup(httplib::Client& c, const std::string& settings) {
  auto reg = c.Post("/api/v1/setup/registration", "", "application/json");
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->status, 200);
  auto admin = c.Post("/api/v1/setup/administrator",
                      "{\"company_name\":\"Acme\",\"company_settings\":" + settings +
                          ",\"username\":\"admin\",\"password\":\"secret\"}",
                      "application/json");
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->status, 201) << admin->body;
}

}  // namespace orl::server::testing
