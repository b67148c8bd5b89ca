// The real executable against clients that break the rules on purpose, over raw TLS: each row is
// one attack with the answer it must get; after each the server still serves, its memory stays
// bounded and its state (installation, a live session) is what it was. Timeouts and the
// connection cap are set small on the command line, so the slow attacks take seconds.

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support.hpp"

namespace orl::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string binary = ORL_SERVER_BINARY;
constexpr int max_connections = 48;
// What the server may read past a limit before it answers: its own read buffer, the kernel's
// socket buffers and TLS records in flight, far below the gigabytes an attacker would send.
constexpr std::size_t answered_within = 8u << 20;

// How far the server's resident memory may grow over the whole suite: the old failures were
// gigabytes. AddressSanitizer keeps up to 256 MiB of freed memory resident (its quarantine).
#if defined(__SANITIZE_ADDRESS__)
constexpr long rss_allowance_kib = (64 + 320) * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long rss_allowance_kib = (64 + 320) * 1024;
#else
constexpr long rss_allowance_kib = 64 * 1024;
#endif
#else
constexpr long rss_allowance_kib = 64 * 1024;
#endif

class hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    s_dir = new temp_dir();
    write_web_root(s_dir->path() / "web");
    // A document larger than the ranges asked for below.
    std::ofstream(s_dir->path() / "web" / "index.html")
        << "<!doctype html><title>x</title>" << std::string(2000, 'p') << "\n";
    s_server = new server_process(
        {binary, "--listen", "127.0.0.1:0", "--data", (s_dir->path() / "data").string(),
         "--web-root", (s_dir->path() / "web").string(), "--password-cost", "min", "--log-level",
         "warn", "--request-timeout", "1", "--idle-timeout", "1", "--max-connections",
         std::to_string(max_connections)},
        s_dir->path() / "stderr.log");
    s_ca = s_server->wait_for_line("development CA: ");
    std::smatch m;
    std::string url = s_server->wait_for_line("listening on ");
    static const std::regex pattern(R"(^https://127\.0\.0\.1:(\d+)/$)");
    ASSERT_TRUE(std::regex_match(url, m, pattern)) << url;
    s_port = std::stoi(m[1]);
    auto c = make_client(s_port, s_ca);
    complete_setup(*c);
    auto login = c->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                         "application/json");
    ASSERT_TRUE(login && login->status == 200);
    s_cookie = *session_cookie(login);
    s_csrf = json::parse(login->body).at("csrf_token");
    s_status = c->Get("/api/v1/setup/status")->body;
    s_baseline_rss = rss_kib(s_server->pid());
  }

  static void TearDownTestSuite() {
    delete s_server;
    delete s_dir;
  }

  // The server runs, answers a well-behaved client, kept its state and its memory bounded.
  static void expect_unharmed(const std::string& after) {
    int status = 0;
    ASSERT_EQ(::waitpid(s_server->pid(), &status, WNOHANG), 0)
        << "the server ended after: " << after << "\n"
        << slurp(s_dir->path() / "stderr.log");
    auto c = make_client(s_port, s_ca);
    c->set_timeout(10s);
    auto st = c->Get("/api/v1/setup/status");
    ASSERT_TRUE(st) << after << ": " << st.error_text();
    EXPECT_EQ(st->status, 200) << after;
    EXPECT_EQ(st->body, s_status) << after;
    auto session = c->Get("/api/v1/auth/session", {{"Cookie", s_cookie}});
    ASSERT_TRUE(session) << after;
    EXPECT_EQ(session->status, 200) << "the session must survive: " << after;
    if (session->status == 200) {
      EXPECT_EQ(json::parse(session->body).at("csrf_token"), s_csrf) << after;
    }
    const long rss = rss_kib(s_server->pid());
    EXPECT_LT(rss, s_baseline_rss + rss_allowance_kib)
        << "RSS grew to " << rss << " KiB after: " << after;
  }

  static temp_dir* s_dir;
  static server_process* s_server;
  static std::string s_ca;
  static int s_port;
  static std::string s_cookie;
  static std::string s_csrf;
  static std::string s_status;
  static long s_baseline_rss;
};

temp_dir* hostile::s_dir = nullptr;
server_process* hostile::s_server = nullptr;
std::string hostile::s_ca;
int hostile::s_port = 0;
std::string hostile::s_cookie;
std::string hostile::s_csrf;
std::string hostile::s_status;
long hostile::s_baseline_rss = 0;

struct attack {
  const char* name;
  std::string head;
  // Sent over and over after the head until the server answers; empty for none.
  std::string filler;
  std::vector<int> statuses;  // the answers, in order
  // The body the first answer must have exactly, when given.
  std::optional<std::string> body;
  // Framing the server cannot trust: after its answers the connection is closed, so whatever
  // followed is never read as a request.
  bool then_closed = false;
};

TEST_F(hostile, each_malformed_or_oversized_request_gets_its_answer) {
  const std::string index = slurp(s_dir->path() / "web" / "index.html");
  const std::string host = "Host: localhost\r\n";
  // A request hidden in a body: if the server ever parsed it, the session would be gone.
  const std::string smuggled = "DELETE /api/v1/auth/session HTTP/1.1\r\n" + host +
                               "Cookie: " + s_cookie + "\r\nX-CSRF-Token: " + s_csrf +
                               "\r\nContent-Length: 0\r\n\r\n";
  auto post = [&](const std::string& framing, const std::string& body) {
    return "POST /api/v1/auth/session HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
           framing + "\r\n" + body;
  };
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  std::string many_fields = "GET / HTTP/1.1\r\n" + host;
  for (int i = 0; i < 150; ++i)
    many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  many_fields += "\r\n";

  const attack rows[] = {
      // Ranges are not served: the whole file, never a byte beside it.
      {"range inside the file",
       "GET / HTTP/1.1\r\n" + host + "Range: bytes=400-1000\r\n\r\n",
       "",
       {200},
       index},
      {"range far past the end",
       "GET / HTTP/1.1\r\n" + host + "Range: bytes=0-2000000000\r\n\r\n",
       "",
       {200},
       index},
      {"unsatisfiable range",
       "GET / HTTP/1.1\r\n" + host + "Range: bytes=90000-90001\r\n\r\n",
       "",
       {200},
       index},
      {"range on the API",
       "GET /api/v1/setup/status HTTP/1.1\r\n" + host + "Range: bytes=3-5\r\n\r\n",
       "",
       {200},
       s_status},
      // Sizes: refused after reading no more than the limit.
      {"endless chunked body", post("Transfer-Encoding: chunked\r\n", ""), chunk, {413}, {}},
      {"declared body of 1 GiB",
       post("Content-Length: 1073741824\r\n", ""),
       std::string(0x10000, 'a'),
       {413},
       {}},
      {"endless header lines",
       "GET / HTTP/1.1\r\n" + host,
       "X-Pad: aaaaaaaaaaaaaaaa\r\n",
       {431},
       {}},
      {"too many header fields", many_fields, "", {431}, {}},
      {"endless request line", "GET /", std::string(4096, 'a'), {414}, {}},
      // Framing.
      {"two pipelined requests",
       "GET /api/v1/setup/status HTTP/1.1\r\n" + host + "\r\nGET /robots.txt HTTP/1.1\r\n" + host +
           "\r\n",
       "",
       {200, 200},
       s_status},
      {"conflicting Content-Length",
       post("Content-Length: 5\r\nContent-Length: 6\r\n", "{}"),
       "",
       {400},
       {},
       true},
      {"Content-Length not a number",
       post("Content-Length: abc\r\n", smuggled),
       "",
       {400},
       {},
       true},
      {"negative Content-Length", post("Content-Length: -1\r\n", smuggled), "", {400}, {}, true},
      {"Transfer-Encoding with Content-Length",
       post("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled),
       "",
       {400},
       {},
       true},
      {"Content-Length with Transfer-Encoding",
       post("Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", "0\r\n\r\n" + smuggled),
       "",
       {400},
       {},
       true},
      {"unknown transfer coding",
       post("Transfer-Encoding: gzip\r\n", smuggled),
       "",
       {400},
       {},
       true},
      {"invalid chunk size",
       post("Transfer-Encoding: chunked\r\n", "zz\r\n" + smuggled),
       "",
       {400},
       {},
       true},
      {"a coding before chunked",
       post("Transfer-Encoding: identity, chunked\r\n", "0\r\n\r\n" + smuggled),
       "",
       {400},
       {},
       true},
      {"chunked twice",
       post("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled),
       "",
       {400},
       {},
       true},
      {"codings on two header lines",
       post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled),
       "",
       {400},
       {},
       true},
      // Line ends in a chunked body other than CRLF are refused at once, not waited on (nothing
      // follows them here that the parser could take for the CRLF it waits for).
      {"bare line feeds in a chunked body",
       post("Transfer-Encoding: chunked\r\n", "2\n{}\n0\n\n"),
       "",
       {400},
       {},
       true},
      {"a bare line feed after chunk data",
       post("Transfer-Encoding: chunked\r\n", "2\r\n{}\n0\r\n\r\n"),
       "",
       {400},
       {},
       true},
      {"a bare line feed in a trailer",
       post("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\nX-T: 1\n\r\n"),
       "",
       {400},
       {},
       true},
      {"body without a length", post("", smuggled), "", {411}, {}, true},
      {"folded header line", "GET / HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", "", {400}, {}},
      {"header line without a colon",
       "GET / HTTP/1.1\r\n" + host + "NoColonHere\r\n\r\n",
       "",
       {400},
       {}},
      {"NUL in a header value",
       "GET / HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n\r\n", 12),
       "",
       {400},
       {}},
      {"two Host headers", "GET / HTTP/1.1\r\n" + host + "Host: other\r\n\r\n", "", {400}, {}},
      {"no Host header", "GET / HTTP/1.1\r\n\r\n", "", {400}, {}},
      {"bare line feeds", "GET / HTTP/1.1\n" + host + "\r\n", "", {400}, {}},
      {"invalid escape in the path", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", "", {400}, {}},
      {"absolute-form target",
       "GET https://localhost/ HTTP/1.1\r\n" + host + "\r\n",
       "",
       {400},
       {}},
      {"garbage", std::string("\x16\x03\x01 junk \r\n\r\n"), "", {400}, {}},
      // Not attacks: a client that asks before sending its body is told to go on; an empty line
      // before a request is allowed, and ignored.
      {"body announced with Expect: 100-continue",
       post("Expect: 100-continue\r\nContent-Length: 39\r\n",
            R"({"username":"nobody","password":"pw-x"})"),
       "",
       {100, 401},
       {}},
      {"chunked body with line feeds in its data, a trailer and a pipelined request",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n" +
           "3;note=x\r\na\nb\r\n2\r\n\n\n\r\n0\r\nX-T: 1\r\n\r\n" + "GET /robots.txt HTTP/1.1\r\n" +
           host + "\r\n",
       "",
       {405, 200},
       {}},
      {"empty line before the request",
       "\r\nGET /robots.txt HTTP/1.1\r\n" + host + "\r\n",
       "",
       {200},
       "User-agent: *\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    raw_tls c(s_port);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(row.head));
    std::size_t sent = 0;
    if (!row.filler.empty()) {
      while (!c.readable() && sent < 4 * answered_within) {
        if (!c.send(row.filler)) break;
        sent += row.filler.size();
      }
      EXPECT_LT(sent, answered_within) << "the server read on instead of answering";
    }
    const std::size_t wanted = row.statuses.size();
    const std::string text =
        c.receive(5s, [&](const std::string& t) { return parse_answers(t).size() >= wanted; });
    const auto answers = parse_answers(text);
    std::vector<int> statuses;
    for (const auto& a : answers)
      statuses.push_back(a.status);
    EXPECT_EQ(statuses, row.statuses) << text.substr(0, 400);
    for (const auto& a : answers) {
      if (a.status < 200) continue;  // an interim answer carries no headers of its own
      EXPECT_EQ(a.get_header_value("X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(a.get_header_value("Content-Security-Policy").empty());
      EXPECT_TRUE(a.get_header_value("Content-Range").empty());
    }
    if (row.body && !answers.empty()) {
      EXPECT_EQ(answers.front().body, *row.body);
    }
    if (row.then_closed) {
      const std::string rest = c.receive(2s);
      EXPECT_EQ(rest, "") << "answered after the refusal";
      EXPECT_TRUE(c.closed_within(1s)) << "the connection stays open after the refusal";
    }
    if (std::string_view(row.name).find("pipelined") != std::string_view::npos &&
        answers.size() == 2) {
      EXPECT_EQ(answers[1].body, "User-agent: *\n");
    }
    expect_unharmed(row.name);
  }
}

TEST_F(hostile, slow_clients_are_cut_off_and_do_not_starve_others) {
  struct row {
    const char* name;
    bool handshake;       // whether the slow client completes TLS at all
    std::string start;    // sent once
    std::string dribble;  // then one byte of it every 100 ms, over and over
  };
  const row rows[] = {
      {"never shakes hands", false, "", ""},
      {"head one byte at a time", true, "GET / HTTP/1.1\r\n", "X-Slow: y\r\n"},
      {"body one byte at a time", true,
       "POST /api/v1/auth/session HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
       "application/json\r\nContent-Length: 1000\r\n\r\n",
       "a"},
      {"idle after the handshake", true, "", ""},
  };
  constexpr int slow_clients = 40;  // fewer than the cap, so the well-behaved client gets in
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::unique_ptr<raw_tls>> slow;
    for (int i = 0; i < slow_clients; ++i) {
      slow.push_back(std::make_unique<raw_tls>(s_port, r.handshake));
      ASSERT_TRUE(slow.back()->connected());
      if (!r.start.empty()) {
        ASSERT_TRUE(slow.back()->send(r.start));
      }
    }
    std::atomic<bool> done{false};
    std::thread dribbler([&] {
      std::size_t at = 0;
      while (!done && !r.dribble.empty()) {
        for (auto& s : slow)
          (void)s->send(std::string_view(&r.dribble[at % r.dribble.size()], 1));
        ++at;
        std::this_thread::sleep_for(100ms);
      }
    });
    // While they hold their connections, a normal client is served.
    auto c = make_client(s_port, s_ca);
    c->set_timeout(10s);
    for (int i = 0; i < 4; ++i) {
      auto got = c->Get("/api/v1/setup/status");
      ASSERT_TRUE(got) << got.error_text();
      EXPECT_EQ(got->status, 200);
    }
    // The request timeout (1 s) ends every slow connection, however steadily it dribbles.
    int cut = 0;
    for (auto& s : slow)
      cut += s->closed_within(4s) ? 1 : 0;
    done = true;
    dribbler.join();
    EXPECT_EQ(cut, slow_clients);
    slow.clear();
    expect_unharmed(r.name);
  }
}

TEST_F(hostile, connections_beyond_the_cap_are_refused_at_once) {
  std::vector<std::unique_ptr<raw_tls>> flood;
  for (int i = 0; i < max_connections + 20; ++i) {
    flood.push_back(std::make_unique<raw_tls>(s_port, false));
  }
  // The excess is closed long before the handshake timeout (1 s) could have done it.
  std::vector<bool> closed(flood.size(), false);
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + 800ms;
  while (refused < 20 && std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < flood.size(); ++i) {
      if (!closed[i] && flood[i]->closed_within(0ms)) {
        closed[i] = true;
        ++refused;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(refused, 20);
  int kept = 0;
  for (std::size_t i = 0; i < flood.size(); ++i)
    kept += !closed[i] && !flood[i]->closed_within(0ms) ? 1 : 0;
  EXPECT_GE(kept, max_connections / 2) << "connections under the cap are kept";
  flood.clear();
  // The server's count of open connections comes back down as they close.
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    auto c = make_client(s_port, s_ca);
    c->set_timeout(5s);
    auto got = c->Get("/api/v1/setup/status");
    served = got && got->status == 200;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  expect_unharmed("connection flood");
}

TEST_F(hostile, an_idle_keep_alive_connection_is_closed_after_its_timeout) {
  raw_tls c(s_port);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("GET /robots.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  auto answers =
      parse_answers(c.receive(5s, [](const std::string& t) { return !parse_answers(t).empty(); }));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(answers[0].get_header_value("Connection").empty()) << "kept alive";
  EXPECT_TRUE(c.closed_within(4s));
  expect_unharmed("idle connection");
}

}  // namespace
}  // namespace orl::server::testing
