// The real executable under crowds: one peer flooding it must not shut the others out, memory
// taken by bursts of connections must come back, and the buffered access log loses nothing.
// Clients that must get through come from 127.0.0.2 while the flood comes from 127.0.0.1.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "process.hpp"
#include "support.hpp"

namespace orl::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string binary = ORL_SERVER_BINARY;

// The executable on a fresh data directory with a small web root, on a free port.
class server_under_test {
 public:
  explicit server_under_test(std::vector<std::string> extra,
                             const std::string& log_level = "warn") {
    write_web_root(m_dir.path() / "web");
    std::vector<std::string> args = {binary,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--data",
                                     (m_dir.path() / "data").string(),
                                     "--web-root",
                                     (m_dir.path() / "web").string(),
                                     "--password-cost",
                                     "min",
                                     "--log-level",
                                     log_level};
    args.insert(args.end(), extra.begin(), extra.end());
    m_process = std::make_unique<server_process>(args, stderr_file());
    m_ca = m_process->wait_for_line("development CA: ");
    const std::string url = m_process->wait_for_line("listening on ");
    std::smatch m;
    static const std::regex pattern(R"(^https://127\.0\.0\.1:(\d+)/$)");
    if (std::regex_match(url, m, pattern)) m_port = std::stoi(m[1]);
  }

  int port() const { return m_port; }
  const std::string& ca() const { return m_ca; }
  server_process& process() { return *m_process; }
  fs::path stderr_file() const { return m_dir.path() / "stderr.log"; }

 private:
  temp_dir m_dir;
  std::unique_ptr<server_process> m_process;
  std::string m_ca;
  int m_port = 0;
};

// One request on a new connection from the given local address; its status, or 0 when the
// connection was refused or got no answer.
int status_from(int port, const char* from, const std::string& path = "/api/v1/setup/status") {
  raw_tls c(port, true, from);
  if (!c.connected()) return 0;
  if (!c.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) {
    return 0;
  }
  const auto answers =
      parse_answers(c.receive(5s, [](const std::string& t) { return !parse_answers(t).empty(); }));
  return answers.empty() ? 0 : answers.front().status;
}

// Holds `wanted` connections from 127.0.0.1 open for as long as it lives, opening a new one
// whenever the server closes one. Idle ones never start TLS; keep-alive ones ask for a small
// file every 2 s on the same connection.
class flood {
 public:
  enum class kind { idle_tls, slow_keep_alive };

  flood(int port, kind k, int wanted)
      : m_port(port), m_kind(k), m_slots(static_cast<std::size_t>(wanted)) {
    m_thread = std::thread([this] { run(); });
  }
  ~flood() {
    m_done = true;
    m_thread.join();
  }
  flood(const flood&) = delete;
  flood& operator=(const flood&) = delete;

  // Connections open right now.
  int held() const { return m_held.load(); }
  // Connections the server has closed (or refused) so far.
  int lost() const { return m_lost.load(); }

 private:
  struct slot {
    std::unique_ptr<raw_tls> c;
    std::chrono::steady_clock::time_point next_request;
  };

  bool alive(slot& s) {
    if (!s.c || !s.c->connected()) return false;
    if (m_kind == kind::idle_tls) return !s.c->closed_within(0ms);
    // Between requests the server has nothing to say but that it closed the connection.
    if (std::chrono::steady_clock::now() < s.next_request) return !s.c->readable(0ms);
    s.next_request = std::chrono::steady_clock::now() + 2s;
    if (!s.c->send("GET /robots.txt HTTP/1.1\r\nHost: localhost\r\n\r\n")) return false;
    const auto answers = parse_answers(
        s.c->receive(3s, [](const std::string& t) { return !parse_answers(t).empty(); }));
    return answers.size() == 1 && answers.front().status == 200 &&
           answers.front().get_header_value("Connection").empty();
  }

  void run() {
    while (!m_done) {
      // Counted once they have lasted a pass: a refused connection is open for a moment.
      int held = 0;
      int opened = 0;
      for (auto& s : m_slots) {
        if (m_done) break;
        if (alive(s)) {
          ++held;
          continue;
        }
        if (s.c) ++m_lost;
        s.c.reset();
        // A bounded number of new connections per pass, about as fast as a script re-connects.
        if (opened++ >= 16) continue;
        s.c = std::make_unique<raw_tls>(m_port, m_kind == kind::slow_keep_alive);
        s.next_request = std::chrono::steady_clock::now() + 2s;
      }
      m_held = held;
      std::this_thread::sleep_for(20ms);
    }
  }

  int m_port;
  kind m_kind;
  std::vector<slot> m_slots;
  std::atomic<bool> m_done{false};
  std::atomic<int> m_held{0};
  std::atomic<int> m_lost{0};
  std::thread m_thread;
};

class crowd : public ::testing::Test {
 protected:
  // A peer closing first must cost a write error, not the test.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(crowd, one_peer_flooding_the_server_leaves_room_for_the_others) {
  constexpr int cap = 32;
  struct row {
    const char* name;
    flood::kind kind;
    int per_address;  // the flood's share
    int flood_size;   // connections the flood tries to hold
  };
  const row rows[] = {
      // Its share stops the flood long before the server is full.
      {"idle TLS, held to its share", flood::kind::idle_tls, 8, cap},
      {"slow keep-alive, held to its share", flood::kind::slow_keep_alive, 8, cap},
      // Allowed the whole server, the flood is what gets closed to make room: as it re-connects
      // it closes its own connections, never the other peer's.
      {"idle TLS filling the server", flood::kind::idle_tls, cap, cap + 8},
      {"slow keep-alive filling the server", flood::kind::slow_keep_alive, cap, cap + 8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Timeouts far longer than the test: only the cap and its share can make room.
    server_under_test server({"--max-connections", std::to_string(cap),
                              "--max-connections-per-address", std::to_string(r.per_address),
                              "--request-timeout", "60", "--idle-timeout", "60"});
    ASSERT_NE(server.port(), 0) << slurp(server.stderr_file());
    flood f(server.port(), r.kind, r.flood_size);
    const int expected = std::min(r.per_address, cap);
    for (int i = 0; i < 200 && f.held() < expected; ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_GE(f.held(), expected) << "the flood never filled its share";
    std::this_thread::sleep_for(300ms);

    const auto slow_since = std::chrono::steady_clock::now();
    raw_tls slow(server.port(), false, "127.0.0.2");
    ASSERT_TRUE(slow.connected());
    int served = 0;
    constexpr int attempts = 10;
    for (int i = 0; i < attempts; ++i) {
      served += status_from(server.port(), "127.0.0.2") == 200 ? 1 : 0;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(served, attempts) << "the other peer was shut out";
    // A client on 127.0.0.2 slow to start TLS keeps its connection all the while.
    std::this_thread::sleep_until(slow_since + 1500ms);
    EXPECT_FALSE(slow.closed_within(0ms)) << "the slow client's connection was closed";
    EXPECT_LE(f.held(), expected) << "the flood holds more than its share";
    if (r.per_address >= cap) {
      EXPECT_GE(f.lost(), attempts) << "room came from somewhere other than the flood";
    }
  }
}

// The allocator's own memory use is the subject: AddressSanitizer replaces it (and keeps freed
// memory in quarantine), so there the figures say nothing about the server.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool own_allocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool own_allocator = false;
#else
constexpr bool own_allocator = true;
#endif
#else
constexpr bool own_allocator = true;
#endif

TEST_F(crowd, memory_taken_by_bursts_of_connections_comes_back) {
  if (!own_allocator) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
  constexpr int burst = 500;
  constexpr int rounds = 20;
  server_under_test server({"--max-connections", "1000", "--max-connections-per-address", "1000"});
  ASSERT_NE(server.port(), 0) << slurp(server.stderr_file());
  // One burst: `burst` connections open at once from several threads, half of them never
  // starting TLS and half asking for a file, then all dropped together.
  auto one_burst = [&] {
    constexpr int threads = 10;
    std::vector<std::vector<std::unique_ptr<raw_tls>>> held(threads);
    std::vector<std::thread> openers;
    for (int t = 0; t < threads; ++t) {
      openers.emplace_back([&, t] {
        for (int i = 0; i < burst / threads; ++i) {
          const bool tls = i % 2 == 0;
          auto c = std::make_unique<raw_tls>(server.port(), tls);
          if (tls && c->connected()) {
            (void)c->send("GET /robots.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
          }
          held[static_cast<std::size_t>(t)].push_back(std::move(c));
        }
      });
    }
    for (auto& t : openers)
      t.join();
    std::this_thread::sleep_for(200ms);
    held.clear();
  };
  // Once a burst is over the server has a moment to settle, as between real bursts.
  auto settled_rss = [&] {
    std::this_thread::sleep_for(1500ms);
    return rss_kib(server.process().pid());
  };
  one_burst();
  one_burst();
  const long after_two = settled_rss();
  for (int round = 3; round <= rounds; ++round)
    one_burst();
  const long after_all = settled_rss();
  EXPECT_EQ(status_from(server.port(), "127.0.0.2"), 200);
  // Without giving freed memory back, these rounds kept about 17 MiB more (the C library's
  // per-thread arenas hold on to it).
  EXPECT_LT(after_all - after_two, 8 * 1024)
      << "RSS after 2 bursts " << after_two << " KiB, after " << rounds << ": " << after_all;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The access log is written in blocks; none of its lines may stay behind for long or be lost when
// the server is stopped.
TEST_F(crowd, the_access_log_is_written_within_a_second_and_whole_on_sigterm) {
  struct row {
    const char* name;
    int requests;
    bool sigterm;  // stop the server right after the requests, or look while it runs
  };
  const row rows[] = {
      {"a few requests, then quiet", 3, false},
      {"a stream of requests, then SIGTERM at once", 400, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_under_test server({}, "info");
    ASSERT_NE(server.port(), 0) << slurp(server.stderr_file());
    raw_tls c(server.port());
    ASSERT_TRUE(c.connected());
    std::string pipelined;
    for (int i = 0; i < r.requests; ++i)
      pipelined +=
          "GET /robots.txt?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_TRUE(c.send(pipelined));
    const auto answers = parse_answers(c.receive(10s, [&](const std::string& t) {
      return parse_answers(t).size() >= static_cast<std::size_t>(r.requests);
    }));
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(r.requests));
    const std::string line = " GET /robots.txt 200 ";
    if (r.sigterm) {
      server.process().signal(SIGTERM);
      const int status = server.process().wait();
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      std::this_thread::sleep_for(1500ms);
    }
    EXPECT_EQ(count_of(slurp(server.stderr_file()), line), static_cast<std::size_t>(r.requests))
        << slurp(server.stderr_file()).substr(0, 2000);
  }
}

}  // namespace
}  // namespace orl::server::testing
