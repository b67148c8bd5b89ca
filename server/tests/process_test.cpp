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

// Returns 0 for anything but a complete IPv4 loopback URL with its closing slash, including the
// empty string of a failed start. Tests therefore check for a port above 0 to know that the server
// is up.
int port_of(const std::string& url) {
  std::smatch m;
  static const std::regex pattern(R"(^https://127\.0\.0\.1:(\d+)/$)");
  if (!std::regex_match(url, m, pattern)) return 0;
  return std::stoi(m[1]);
}

// The rest of the first line of text that starts with prefix, or empty.
std::string line_after(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

// A started server once it has said where it listens.
struct serving {
  // Owns the child, so a serving that goes out of scope kills its server with SIGKILL and reaps
  // it. Tests use an inner block for this when they need the data directory free again.
  std::unique_ptr<server_process> process;
  std::string ca;   // the development CA it printed, if any
  std::string url;  // empty when it ended or stayed silent instead
  int port = 0;     // of a 127.0.0.1 URL
  // Lets p->signal() and p->wait() reach the child while p.url and p.port read the start-up
  // results.
  server_process* operator->() const { return process.get(); }
};

// Exit code 1 arrives as wait status 256 on Linux, hence the macros. The -1 that wait() gives on
// timeout does not count as an exit, so a server that hangs fails the check as well.
bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// GoogleTest builds a new fixture for each test, so tests do not share m_dir. Servers held in a
// test body are destroyed before the fixture and its directory.
class process : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writers see the killed server's sockets close under them.
    ::signal(SIGPIPE, SIG_IGN);
    write_web_root(web());
  }
  fs::path web() const { return m_dir.path() / "web"; }
  // Only a path: the fixture does not create the directory, so tests can see what the server
  // itself makes there, or that it left nothing.
  fs::path data() const { return m_dir.path() / "data"; }
  // The order matters to callers: tests overwrite index 2 (the listen address), index 4 (the data
  // directory) and the last element (the log level). Port 0 lets the kernel pick a free port, so
  // the real one has to be read from the output.
  std::vector<std::string> args() const {
    return {binary,          "--listen",    "127.0.0.1:0",  "--data",
            data().string(), "--web-root",  web().string(), "--password-cost",
            "min",           "--log-level", "warn"};
  }
  // Starts the executable with a (args() when empty) and waits until it listens.
  serving start(std::vector<std::string> a = {}) {
    if (a.empty()) a = args();
    serving s;
    // The log is truncated at every start, so a test that starts twice finds only the later run's
    // messages in it.
    s.process = std::make_unique<server_process>(a, m_dir.path() / "stderr.log");
    // This consumes the lines before the match as well, so the CA line is looked up in the full
    // output() afterwards. An empty result means that the child ended or stayed silent for the
    // default 60 seconds.
    s.url = s->wait_for_line("listening on ");
    s.port = port_of(s.url);
    // Printed before the address, when at all.
    s.ca = line_after(s->output(), "development CA: ");
    return s;
  }
  temp_dir m_dir;
};

TEST_F(process, help_lists_every_option) {
  auto [status, text] = run_to_end({binary, "--help"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  for (const char* option :
       {"--listen", "--data", "--cert", "--key", "--web-root", "--log-level", "--password-cost",
        "--threads", "--max-connections", "--request-timeout", "--idle-timeout", "--reset"}) {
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
    // Any non-zero exit code will do, but death by a signal will not, so a crash or a kill by
    // run_to_end after its timeout still fails the row.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << row.reason;
    EXPECT_FALSE(text.empty()) << row.reason;
    EXPECT_EQ(text.find("listening on"), std::string::npos) << row.reason;
  }
}

TEST_F(process, certificate_without_its_key_is_refused) {
  // Make a real certificate first, then pass a mismatched key.
  {
    // The server is needed only for the files it writes; leaving the block kills it before the
    // same data directory is used again.
    auto p = start();
    ASSERT_FALSE(p.url.empty());
  }
  auto a = args();
  // Both files are genuine, but the key belongs to the CA and not to the server certificate, so
  // only the check that the two match can refuse them.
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
  // The first pass records the generated files and checks their permissions; the second starts on
  // the same data directory and must find them byte for byte the same.
  for (int run = 0; run < 2; ++run) {
    auto p = start();
    ASSERT_GT(p.port, 0) << p->output();
    const std::string& printed_ca = p.ca;
    EXPECT_EQ(printed_ca, (data() / "tls" / "ca.pem").string());
    if (run == 0) {
      ca = printed_ca;
      ca_pem = slurp(ca);
      server_pem = slurp(data() / "tls" / "server.pem");
      // The mask keeps the nine permission bits, so this compares with exactly 0600: any access
      // for group or others fails.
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
      // One certificate has to cover both the DNS name and the IP address, since each client
      // connects by one of them with the printed CA.
      https_client c("https://" + std::string(host) + ":" + std::to_string(p.port), printed_ca);
      c.set_timeout(std::chrono::seconds(30));
      auto r = c.Get("/api/v1/setup/status");
      ASSERT_TRUE(r) << host << ": " << r.error_text();
      EXPECT_EQ(r->status, 200);
    }
    p->signal(SIGTERM);
    int status = p->wait();
    // Exit code 0 shows that the server handled SIGTERM itself; the default action would have
    // shown up as death by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(process, listens_on_ipv6_loopback) {
  auto a = args();
  a[2] = "[::1]:0";
  auto p = start(a);
  // Skips only when the child has ended without an address. One that is silent but still running
  // makes wait() return -1 and goes on to fail the assertion below.
  if (p.url.empty() && p->wait() != -1) GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::smatch m;
  // port_of knows only the IPv4 form, so p.port is 0 here and the port comes from this match.
  static const std::regex pattern(R"(^https://\[::1\]:(\d+)/$)");
  ASSERT_TRUE(std::regex_match(p.url, m, pattern)) << p.url;
  // With -sS curl hides its progress but still prints errors, and run_to_end merges both streams,
  // so body explains a failure.
  auto [status, body] = run_to_end({"/usr/bin/curl", "-sS", "--cacert", p.ca,
                                    "https://[::1]:" + m[1].str() + "/api/v1/setup/status"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << body;
  EXPECT_NE(body.find("\"setup_complete\":false"), std::string::npos) << body;
}

TEST_F(process, default_data_directory_follows_xdg_data_home) {
  fs::path xdg = m_dir.path() / "xdg";
  // env replaces itself with the server by exec, so the pid stays the same and the later SIGINT
  // reaches the server directly. --data is left out on purpose, to make the default apply.
  auto p = start({"/usr/bin/env", "XDG_DATA_HOME=" + xdg.string(), binary, "--listen",
                  "127.0.0.1:0", "--web-root", web().string(), "--log-level", "warn"});
  ASSERT_FALSE(p.url.empty());
  EXPECT_EQ(p.ca, (xdg / "orlendis-server" / "tls" / "ca.pem").string());
  EXPECT_TRUE(fs::exists(xdg / "orlendis-server" / "orlendis.db"));
  p->signal(SIGINT);
  int status = p->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(process, access_log_has_one_line_per_request_and_no_secrets) {
  auto a = args();
  a.back() = "info";  // --log-level info
  auto p = start(a);
  ASSERT_GT(p.port, 0);
  std::string cookie;
  std::string csrf;
  {
    auto c = make_client(p.port, p.ca);
    complete_setup(*c);  // password "secret"
    auto login = c->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                         "application/json");
    ASSERT_TRUE(login);
    cookie = *session_cookie(login);
    csrf = nlohmann::json::parse(login->body).at("csrf_token");
    // The query carries a made-up secret. The expected log line has the status right after the
    // path, so the query must have been dropped.
    auto read = c->Get("/api/v1/auth/session?token=query-secret", {{"Cookie", cookie}});
    ASSERT_TRUE(read);
    auto out = c->Delete("/api/v1/auth/session", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 204);
    // Decoded, this path contains a carriage return and a line feed, which would start a new log
    // line if written raw.
    auto forged = c->Get("/x%0d%0aforged%20line");
    ASSERT_TRUE(forged);
  }
  p->signal(SIGTERM);
  // The log is read only after the process has ended, when nothing more can be added to it.
  ASSERT_NE(p->wait(), -1);
  std::string log = slurp(m_dir.path() / "stderr.log");
  const std::pair<const char*, int> lines[] = {
      {"POST /api/v1/setup/registration 200", 1}, {"POST /api/v1/setup/administrator 201", 1},
      {"POST /api/v1/auth/session 200", 1},       {"GET /api/v1/auth/session 200", 1},
      {"DELETE /api/v1/auth/session 204", 1},
  };
  for (const auto& [line, count] : lines) {
    int seen = 0;
    // Each search resumes one character past the last hit, so a request logged twice is counted as
    // 2 and fails just as a missing one does.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      ++seen;
    EXPECT_EQ(seen, count) << line << "\n" << log;
  }
  // Takes the value after the first equals sign: "name=abc" gives "abc".
  const std::string token = cookie.substr(cookie.find('=') + 1);
  // The password is searched for with a quote on either side, as it stands in the JSON body, so
  // that the plain word elsewhere in the log does not trip the check.
  for (const std::string& secret : {std::string("secret\""), std::string("\"secret"), token, csrf,
                                    std::string("query-secret")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
  }
  EXPECT_EQ(log.find("\nforged line"), std::string::npos) << "control characters are escaped";
  // The two control characters appear as the literal text \x0d\x0a, while the encoded space is
  // logged as a plain space.
  EXPECT_NE(log.find("GET /x\\x0d\\x0aforged line 200"), std::string::npos) << log;
}

TEST_F(process, a_stop_does_not_wait_for_clients_with_unfinished_requests) {
  auto p = start();  // the default request timeout of 10 s
  ASSERT_GT(p.port, 0);
  // One connection sends nothing after connecting; the other stops in the middle of a header name,
  // so its request never becomes complete.
  raw_tls idle(p.port);
  raw_tls partial(p.port);
  ASSERT_TRUE(idle.connected() && partial.connected());
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow"));
  // Gives the server time to take in the partial request before the stop is asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = std::chrono::steady_clock::now();
  p->signal(SIGTERM);
  int status = p->wait(std::chrono::seconds(5));
  EXPECT_TRUE(exited_with(status, 0)) << status;
  // Three seconds is well below the 10 s request timeout, so a stop that sat out that timeout
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
}

TEST_F(process, a_taken_port_is_a_start_up_error_naming_the_address) {
  // Must stay in scope to the end, because its live listener is what keeps the port taken.
  auto first = start();
  ASSERT_GT(first.port, 0);
  const int port = first.port;
  auto a = args();
  a[2] = "127.0.0.1:" + std::to_string(port);
  a[4] = (m_dir.path() / "other").string();  // its own data directory
  auto [status, text] = run_to_end(a);
  EXPECT_TRUE(exited_with(status, 1)) << text;
  EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
  EXPECT_NE(text.find("address already in use"), std::string::npos) << text;
  EXPECT_EQ(text.find("listening on"), std::string::npos) << text;
}

TEST_F(process, a_vanished_or_replaced_database_stops_the_server) {
  struct row {
    const char* name;
    void (*harm)(const fs::path& db);
  };
  const row rows[] = {
      {"deleted",
       [](const fs::path& db) {
         // fs::remove returns false for a file that does not exist, so a missing -wal or -shm is
         // no error.
         for (const char* suffix : {"", "-wal", "-shm"})
           fs::remove(db.string() + suffix);
       }},
      {"replaced",
       [](const fs::path& db) {
         // The copy has the same content and ends up at the same path, but it is a different file:
         // the server's open descriptor still refers to the old one. Comparing names or contents
         // would not reveal the change.
         fs::path copy = db.string() + ".copy";
         fs::copy_file(db, copy);
         fs::rename(copy, db);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row needs an empty directory, since complete_setup runs again on the new server.
    fs::remove_all(data());
    auto p = start();
    ASSERT_GT(p.port, 0);
    auto c = make_client(p.port, p.ca);
    complete_setup(*c);
    r.harm(data() / "orlendis.db");
    // The next write notices; the login is not acknowledged, and the server stops by itself.
    auto login = c->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                         "application/json");
    // Both a dropped connection and an error status are acceptable; only a 200 would claim a login
    // that the file at this path does not hold.
    EXPECT_FALSE(login && login->status == 200);
    // No signal is sent, so the exit has to come from the server itself.
    int status = p->wait(std::chrono::seconds(20));
    EXPECT_TRUE(exited_with(status, 1)) << status;
    std::string log = slurp(m_dir.path() / "stderr.log");
    EXPECT_NE(log.find("deleted or replaced"), std::string::npos) << log;
  }
  // Restarted without its database, the server refuses to offer setup to anyone again.
  fs::remove(data() / "orlendis.db");
  // Only the database file was removed; the rest of the data directory is still there when the
  // server starts.
  auto [status, text] = run_to_end(args());
  EXPECT_TRUE(exited_with(status, 1)) << text;
  EXPECT_NE(text.find("--reset"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(data() / "orlendis.db"));
  // Told to, it starts afresh.
  auto a = args();
  a.push_back("--reset");
  auto p = start(a);
  ASSERT_GT(p.port, 0);
  auto st = make_client(p.port, p.ca)->Get("/api/v1/setup/status");
  ASSERT_TRUE(st);
  EXPECT_EQ(nlohmann::json::parse(st->body).at("setup_complete"), false);
}

TEST_F(process, start_up_failures_name_the_file_and_say_what_is_wrong) {
  struct row {
    const char* name;
    void (*prepare)(const fs::path& data);
    const char* expected;
  };
  const row rows[] = {
      {"not a database",
       [](const fs::path& data) {
         fs::create_directories(data);
         // The temporary stream is flushed and closed at the end of this statement, before the
         // server opens the file.
         std::ofstream(data / "orlendis.db") << std::string(8192, 'x');
       },
       "orlendis.db: file is not a database"},
      {"a database from a newer server",
       [](const fs::path& data) {
         fs::create_directories(data);
         SQLite::Database db((data / "orlendis.db").string(),
                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         // SQLite keeps user_version in the database header, so this makes a valid database that
         // differs only in its version number. db closes when the lambda returns.
         db.exec("PRAGMA user_version = 99");
       },
       "orlendis.db has schema version 99"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(data());
    r.prepare(data());
    auto [status, text] = run_to_end(args());
    EXPECT_TRUE(exited_with(status, 1)) << text;
    // expected begins with the file name, so joining it to data() yields the full path followed by
    // the message, and one search checks both.
    EXPECT_NE(text.find((data() / r.expected).string()), std::string::npos) << text;
  }
}

TEST_F(process, a_first_start_over_a_file_size_limit_fails_and_leaves_no_files_behind) {
  // The limit as ulimit -f sets it: the server must get EFBIG instead of being killed by SIGXFSZ.
  struct row {
    unsigned long limit;
    const char* failing_file;
    const char* why;  // in the message
    const char* reason;
  };
  // The limits are in bytes and pick the point of failure: 100 stops the first key, while 3000
  // lets the small files through and stops the database.
  const row rows[] = {
      {3000, "orlendis.db", "a file-size limit of 3000 bytes is set",
       "the keys and certificates fit, the database does not"},
      {100, "ca-key.pem", "File too large", "not even the first key fits"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reason);
    auto [status, text] = run_to_end(args(), r.limit);
    EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status << ": " << text;
    EXPECT_NE(text.find(r.failing_file), std::string::npos) << text;
    EXPECT_NE(text.find(r.why), std::string::npos) << text;
    // The directory itself must be gone, not just its files. The lambda runs only when the check
    // fails, so it does not try to iterate over a directory that is missing.
    EXPECT_FALSE(fs::exists(data())) << "left behind: " << [&] {
      std::string names;
      for (const auto& e : fs::recursive_directory_iterator(data()))
        names += e.path().string() + " ";
      return names;
    }();
    // Clears leftovers after a failed check, so that one row cannot affect the next.
    fs::remove_all(data());
  }
  // Nothing stands in the way of the next start.
  auto p = start();
  // start() sets no size limit, so this run shows that the failed attempts do not block a normal
  // one.
  EXPECT_FALSE(p.url.empty());
}

TEST_F(process, an_expired_or_future_certificate_is_served_with_a_warning) {
  struct row {
    const char* name;
    long not_before;
    long not_after;
    const char* expected;
  };
  const row rows[] = {
      {"expired", -7200, -3600, "expired on"},
      {"not yet valid", 3600, 7200, "not valid before"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path cert = m_dir.path() / "cert.pem";
    const fs::path key = m_dir.path() / "key.pem";
    write_self_signed_certificate(cert, key, key_kind::ec_p256, r.not_before, r.not_after);
    auto a = args();
    a.insert(a.end(), {"--cert", cert.string(), "--key", key.string()});
    auto p = start(a);
    // An address was printed, so the bad dates led to a warning and not to a refusal.
    EXPECT_FALSE(p.url.empty());
    p->signal(SIGTERM);
    p->wait();
    std::string log = slurp(m_dir.path() / "stderr.log");
    EXPECT_NE(log.find(cert.string()), std::string::npos) << log;
    EXPECT_NE(log.find(r.expected), std::string::npos) << log;
  }
}

TEST_F(process, a_damaged_development_ca_is_replaced_with_a_warning) {
  {
    auto p = start();
    ASSERT_FALSE(p.url.empty());
  }
  // Opening the stream truncates the old certificate, and the temporary closes it before the next
  // start. The CA key beside it stays as it was.
  std::ofstream(data() / "tls" / "ca.pem") << "damaged";
  auto p = start();
  EXPECT_FALSE(p.url.empty());
  p->signal(SIGTERM);
  p->wait();
  std::string log = slurp(m_dir.path() / "stderr.log");
  EXPECT_NE(log.find("warn"), std::string::npos) << log;
  EXPECT_NE(log.find((data() / "tls" / "ca.pem").string()), std::string::npos) << log;
  EXPECT_NE(log.find("replaced"), std::string::npos) << log;
}

TEST_F(process, acknowledged_writes_survive_kill_9) {
  auto p = start();
  ASSERT_GT(p.port, 0);
  {
    auto c = make_client(p.port, p.ca);
    complete_setup(*c);
  }

  // Writers log in over and over; every 200 is an acknowledged session row.
  std::mutex mutex;
  // Guarded by mutex while the writers run; once they are joined it is read without the lock.
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // Each thread has its own client but captures the shared state by reference, so all of them must
  // be joined before these locals go away.
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&] {
      auto c = make_client(p.port, p.ca);
      c->set_timeout(std::chrono::seconds(10));
      while (!stop) {
        auto r = c->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                         "application/json");
        // A request without a response is retried until stop is set, so after the kill the writers
        // keep failing in this loop until the main thread ends it.
        if (!r) {
          if (stop) break;
          continue;
        }
        // Only an answered login counts. One cut off by the kill may or may not have been stored,
        // and the test makes no claim about it.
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
      // The lock is released before the sleep below, so the writers can go on adding between
      // checks.
      if (acknowledged.size() >= 300) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writes did not get through";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  p->signal(SIGKILL);  // while the writers are still sending
  int status = p->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Set only after the child is reaped, so the writers were not told to stop before the kill.
  stop = true;
  for (auto& t : writers)
    t.join();

  {
    // Opened only now that the server is dead. SQLite recovers from any journal left behind as it
    // reads, and the block closes the connection before the restart.
    SQLite::Database db((data() / "orlendis.db").string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }

  auto again = start();
  ASSERT_GT(again.port, 0);
  auto c = make_client(again.port, again.ca);
  std::size_t missing = 0;
  for (const auto& cookie : acknowledged) {
    // A cookie is accepted only if its session outlived the kill, so each one tests a single
    // acknowledged write.
    auto r = c->Get("/api/v1/auth/session", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    // Counts the losses instead of stopping at the first, so the message can give their number out
    // of the total.
    if (r->status != 200) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged sessions";
  again->signal(SIGTERM);
  EXPECT_NE(again->wait(), -1);
}

}  // namespace
}  // namespace orl::server::testing
