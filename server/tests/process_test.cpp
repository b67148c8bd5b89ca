// The real executable: its command line, its first run, graceful stop, and crash safety under
// kill -9 in the middle of a stream of writes.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support.hpp"

namespace orl::server::testing {
namespace {

namespace fs = std::filesystem;

const std::string binary = ORL_SERVER_BINARY;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int port_of(const std::string& url) {
  std::smatch m;
  static const std::regex pattern(R"(^https://127\.0\.0\.1:(\d+)/$)");
  if (!std::regex_match(url, m, pattern)) return 0;
  return std::stoi(m[1]);
}

class process : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writers see the killed server's sockets close under them.
    ::signal(SIGPIPE, SIG_IGN);
    write_web_root(web());
  }
  fs::path web() const { return m_dir.path() / "web"; }
  fs::path data() const { return m_dir.path() / "data"; }
  std::vector<std::string> args() const {
    return {binary,          "--listen",    "127.0.0.1:0",  "--data",
            data().string(), "--web-root",  web().string(), "--password-cost",
            "min",           "--log-level", "warn"};
  }
  std::unique_ptr<server_process> start(std::vector<std::string> a = {}) {
    if (a.empty()) a = args();
    return std::make_unique<server_process>(a, m_dir.path() / "stderr.log");
  }
  temp_dir m_dir;
};

TEST_F(process, help_lists_every_option) {
  auto [status, text] = run_to_end({binary, "--help"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  for (const char* option : {"--listen", "--data", "--cert", "--key", "--web-root", "--log-level",
                             "--password-cost", "--threads"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  EXPECT_NE(text.find("listening on https://"), std::string::npos) << "the output format";
}

TEST_F(process, bad_command_lines_fail_with_a_message) {
  struct row {
    std::vector<std::string> extra;
    const char* reason;
  };
  const row rows[] = {
      {{"--listen", "localhost"}, "no port"},
      {{"--listen", "127.0.0.1:99999"}, "port out of range"},
      {{"--listen", "127.0.0.1:80x"}, "port not a number"},
      {{"--log-level", "loud"}, "unknown log level"},
      {{"--password-cost", "cheap"}, "unknown cost"},
      {{"--cert", "/nonexistent.pem", "--key", "/nonexistent.pem"}, "missing certificate"},
      {{"--unknown"}, "unknown option"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> a = {binary, "--data", data().string()};
    a.insert(a.end(), row.extra.begin(), row.extra.end());
    auto [status, text] = run_to_end(a);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << row.reason;
    EXPECT_FALSE(text.empty()) << row.reason;
    EXPECT_EQ(text.find("listening on"), std::string::npos) << row.reason;
  }
}

TEST_F(process, certificate_without_its_key_is_refused) {
  // Make a real certificate first, then pass a mismatched key.
  {
    auto p = start();
    ASSERT_FALSE(p->wait_for_line("listening on ").empty());
  }
  auto a = args();
  a.insert(a.end(), {"--cert", (data() / "tls" / "server.pem").string(), "--key",
                     (data() / "tls" / "ca-key.pem").string()});
  auto [status, text] = run_to_end(a);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
  EXPECT_NE(text.find("private key"), std::string::npos) << text;
}

TEST_F(process, first_run_makes_a_ca_reuses_it_and_stops_on_sigterm) {
  std::string ca;
  std::string ca_pem;
  std::string server_pem;
  for (int run = 0; run < 2; ++run) {
    auto p = start();
    std::string printed_ca = p->wait_for_line("development CA: ");
    std::string url = p->wait_for_line("listening on ");
    ASSERT_FALSE(url.empty()) << p->output();
    int port = port_of(url);
    ASSERT_GT(port, 0) << url;
    EXPECT_EQ(printed_ca, (data() / "tls" / "ca.pem").string());
    if (run == 0) {
      ca = printed_ca;
      ca_pem = slurp(ca);
      server_pem = slurp(data() / "tls" / "server.pem");
      EXPECT_EQ(fs::status(data() / "tls" / "ca-key.pem").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(fs::status(data() / "orlendis.db").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_EQ(printed_ca, ca);
      EXPECT_EQ(slurp(ca), ca_pem) << "the CA is reused";
      EXPECT_EQ(slurp(data() / "tls" / "server.pem"), server_pem) << "the certificate is reused";
    }
    // The printed CA is all a client needs, for the name and for the address.
    for (const char* host : {"localhost", "127.0.0.1"}) {
      httplib::Client c("https://" + std::string(host) + ":" + std::to_string(port));
      c.set_ca_cert_path(printed_ca.c_str());
      c.enable_server_certificate_verification(true);
      c.set_read_timeout(30);
      auto r = c.Get("/api/v1/setup/status");
      ASSERT_TRUE(r) << host << ": " << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200);
    }
    p->signal(SIGTERM);
    int status = p->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(process, listens_on_ipv6_loopback) {
  auto a = args();
  a[2] = "[::1]:0";
  auto p = start(a);
  std::string ca = p->wait_for_line("development CA: ");
  std::string url = p->wait_for_line("listening on ");
  if (url.empty() && p->wait() != -1) GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::smatch m;
  static const std::regex pattern(R"(^https://\[::1\]:(\d+)/$)");
  ASSERT_TRUE(std::regex_match(url, m, pattern)) << url;
  // curl checks the address against the certificate (the test library's client misreads IPv6
  // address entries).
  auto [status, body] = run_to_end({"/usr/bin/curl", "-sS", "--cacert", ca,
                                    "https://[::1]:" + m[1].str() + "/api/v1/setup/status"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << body;
  EXPECT_NE(body.find("\"setup_complete\":false"), std::string::npos) << body;
}

TEST_F(process, default_data_directory_follows_xdg_data_home) {
  fs::path xdg = m_dir.path() / "xdg";
  auto p = start({"/usr/bin/env", "XDG_DATA_HOME=" + xdg.string(), binary, "--listen",
                  "127.0.0.1:0", "--web-root", web().string(), "--log-level", "warn"});
  std::string ca = p->wait_for_line("development CA: ");
  EXPECT_EQ(ca, (xdg / "orlendis-server" / "tls" / "ca.pem").string());
  ASSERT_FALSE(p->wait_for_line("listening on ").empty());
  EXPECT_TRUE(fs::exists(xdg / "orlendis-server" / "orlendis.db"));
  p->signal(SIGINT);
  int status = p->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(process, access_log_has_one_line_per_request_and_no_secrets) {
  auto a = args();
  a.back() = "info";  // --log-level info
  auto p = start(a);
  std::string ca = p->wait_for_line("development CA: ");
  int port = port_of(p->wait_for_line("listening on "));
  ASSERT_GT(port, 0);
  std::string cookie;
  std::string csrf;
  {
    auto c = https_client(port, ca);
    complete_setup(*c);  // password "secret"
    auto login = c->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                         "application/json");
    ASSERT_TRUE(login);
    cookie = *session_cookie(login);
    csrf = nlohmann::json::parse(login->body).at("csrf_token");
    auto read = c->Get("/api/v1/auth/session?token=query-secret", {{"Cookie", cookie}});
    ASSERT_TRUE(read);
    auto out = c->Delete("/api/v1/auth/session", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 204);
    auto forged = c->Get("/x\r\nforged line");
    ASSERT_TRUE(forged);
  }
  p->signal(SIGTERM);
  ASSERT_NE(p->wait(), -1);
  std::string log = slurp(m_dir.path() / "stderr.log");
  const std::pair<const char*, int> lines[] = {
      {"POST /api/v1/setup/registration 200", 1}, {"POST /api/v1/setup/administrator 201", 1},
      {"POST /api/v1/auth/session 200", 1},       {"GET /api/v1/auth/session 200", 1},
      {"DELETE /api/v1/auth/session 204", 1},
  };
  for (const auto& [line, count] : lines) {
    int seen = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      ++seen;
    EXPECT_EQ(seen, count) << line << "\n" << log;
  }
  const std::string token = cookie.substr(cookie.find('=') + 1);
  for (const std::string& secret : {std::string("secret\""), std::string("\"secret"), token, csrf,
                                    std::string("query-secret")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
  }
  EXPECT_EQ(log.find("\nforged line"), std::string::npos) << "control characters are escaped";
  EXPECT_NE(log.find("GET /x\\x0d\\x0aforged line 404"), std::string::npos) << log;
}

TEST_F(process, acknowledged_writes_survive_kill_9) {
  auto p = start();
  std::string ca = p->wait_for_line("development CA: ");
  int port = port_of(p->wait_for_line("listening on "));
  ASSERT_GT(port, 0);
  {
    auto c = https_client(port, ca);
    complete_setup(*c);
  }

  // Writers log in over and over; every 200 is an acknowledged session row.
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&] {
      auto c = https_client(port, ca);
      c->set_read_timeout(10);
      while (!stop) {
        auto r = c->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                         "application/json");
        if (!r) {
          if (stop) break;
          continue;
        }
        if (r->status == 200) {
          std::lock_guard lock(mutex);
          acknowledged.push_back(*session_cookie(r));
        }
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= 300) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writes did not get through";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  p->signal(SIGKILL);  // while the writers are still sending
  int status = p->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  stop = true;
  for (auto& t : writers)
    t.join();

  {
    SQLite::Database db((data() / "orlendis.db").string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }

  auto again = start();
  std::string ca2 = again->wait_for_line("development CA: ");
  int port2 = port_of(again->wait_for_line("listening on "));
  ASSERT_GT(port2, 0);
  auto c = https_client(port2, ca2);
  std::size_t missing = 0;
  for (const auto& cookie : acknowledged) {
    auto r = c->Get("/api/v1/auth/session", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    if (r->status != 200) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged sessions";
  again->signal(SIGTERM);
  EXPECT_NE(again->wait(), -1);
}

}  // namespace
}  // namespace orl::server::testing
