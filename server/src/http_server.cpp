#include "http_server.hpp"

#include <malloc.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http_text.hpp"

namespace orl::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Each connection stays on one event loop of its own thread, so its handlers need no strand and
// its I/O objects name that loop's executor directly.
using loop_executor = asio::io_context::executor_type;
using tcp_socket = tcp::socket::rebind_executor<loop_executor>::other;
using plain_stream = beast::basic_stream<tcp, loop_executor>;
using tls_stream = beast::ssl_stream<plain_stream>;
using std::chrono::milliseconds;
using clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 4096;
// After refusing a request whose body is still arriving, the rest is read and dropped for a
// moment before closing: closing with unread data makes the kernel reset the connection, and the
// client would lose the answer.
constexpr milliseconds linger_time{1000};
constexpr std::size_t linger_bytes = 4u << 20;
constexpr milliseconds shutdown_time{1000};
// How long stop() lets requests under way finish before the threads are ended.
constexpr milliseconds stop_grace{10'000};
constexpr const char* bare_line_end = "a line of the chunked body does not end in CRLF";
constexpr const char* tls12_suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* tls13_suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* tls_groups = "X25519:P-256:P-384";
// After a burst of connections has ended (this many fewer open than at its peak), the C library is
// asked to give the freed memory back; looked at once a second.
constexpr int trim_after_closed = 64;
constexpr milliseconds trim_period{1000};
// Connections being closed to make room that may still count as open.
constexpr int max_pending_evictions = 64;

// Connections are counted per peer: an IPv4 address, or the /64 prefix of an IPv6 address (one
// host usually has a whole /64); an IPv4-mapped IPv6 address counts as the IPv4 address.
using peer_key = std::array<unsigned char, 16>;

peer_key peer_of(const asio::ip::address& address) {
  peer_key key{};
  if (address.is_v4() || (address.is_v6() && address.to_v6().is_v4_mapped())) {
    const auto v4 = address.is_v4()
                        ? address.to_v4()
                        : asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    const auto bytes = v4.to_bytes();
    std::copy(bytes.begin(), bytes.end(), key.begin());
    key[15] = 4;  // never a valid /64 prefix's tail, so no IPv6 peer shares the key
    return key;
  }
  const auto bytes = address.to_v6().to_bytes();
  std::copy(bytes.begin(), bytes.begin() + 8, key.begin());
  key[15] = 6;
  return key;
}

struct peer_hash {
  std::size_t operator()(const peer_key& k) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (unsigned char c : k)
      h = (h ^ c) * 1099511628211ull;
    return h;
  }
};

// What the parser lets through but this server refuses: folded lines, NUL, bare CR or LF, lines
// without a colon, too many fields. head ends with the blank line.
struct head_verdict {
  // Zero means the head is acceptable; otherwise this is the HTTP status to refuse with.
  int status = 0;
  const char* message = nullptr;
};

// Walks the raw bytes line by line before the parser sees them. For "GET / HTTP/1.1\r\nHost:
// a\r\n\r\n" the first line ends at 14, so pos becomes 16; the Host line ends at 23, pos becomes
// 25, and the CRLF found right there ends the walk.
head_verdict check_raw_head(std::string_view head, std::size_t max_fields) {
  if (head.find('\0') != std::string_view::npos) return {400, "NUL byte in the request head"};
  std::size_t pos = head.find("\r\n");
  if (pos == std::string_view::npos) return {400, "malformed request line"};
  if (head.substr(0, pos).find('\n') != std::string_view::npos) {
    return {400, "bare line feed in the request line"};
  }
  pos += 2;
  std::size_t fields = 0;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) return {400, "malformed header line"};
    if (end == pos) break;  // the blank line
    const std::string_view line = head.substr(pos, end - pos);
    // Tested before the colon check, because a folded line may well contain a colon and would pass
    // as a field of its own.
    if (line.front() == ' ' || line.front() == '\t') return {400, "folded header line"};
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return {400, "bare carriage return or line feed in a header"};
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return {400, "header line without a name"};
    // Counts before comparing, so with a limit of 100 the 101st field is refused.
    if (++fields > max_fields) return {431, "too many header fields"};
    pos = end + 2;
  }
  return {};
}

// The answer for a parser error in the head or body.
head_verdict parse_failure(const beast::error_code& ec) {
  // Size limits get their own status codes; parser errors not named below fall through to the
  // general 400.
  if (ec == http::error::body_limit) return {413, "request body too large"};
  if (ec == http::error::header_limit) return {431, "request head too large"};
  if (ec == http::error::multiple_content_length) return {400, "conflicting Content-Length"};
  if (ec == http::error::bad_content_length) return {400, "invalid Content-Length"};
  if (ec == http::error::bad_transfer_encoding) return {400, "invalid Transfer-Encoding"};
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return {400, "invalid chunked body"};
  }
  if (ec == http::error::bad_method) return {400, "invalid method"};
  if (ec == http::error::bad_target) return {400, "invalid request target"};
  if (ec == http::error::bad_version) return {400, "unsupported HTTP version"};
  return {400, "malformed request"};
}

// A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart: "::1"
// and 8443 give "[::1]:8443".
std::string endpoint_text(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

class http_server::impl {
 public:
  impl(options opts, http_handler& handler)
      : m_options(std::move(opts)),
        m_handler(handler),
        m_tls(asio::ssl::context::tls_server),
        m_blocking(static_cast<std::size_t>(std::max(1, m_options.blocking_threads))) {
    const int loops = std::max(1, m_options.threads);
    for (int i = 0; i < loops; ++i) {
      // One thread runs each loop: the hint lets it skip the locking a shared loop needs.
      m_loops.push_back(std::make_unique<asio::io_context>(1));
      m_keep_running.emplace_back(m_loops.back()->get_executor());
    }
    m_acceptor.emplace(*m_loops.front());
    m_retry_timer.emplace(*m_loops.front());
    m_trim_timer.emplace(*m_loops.front());
  }

  ~impl() {
    // Jobs on the pool use the handler, the connections and m_io, so running ones must end before
    // any member is destroyed. stop() abandons jobs that have not started; join() waits for those
    // that have.
    m_blocking.stop();
    m_blocking.join();
  }

  result<void> load_certificate();
  result<int> bind(const std::string& host, int port);
  void run();
  void stop(std::string failure);
  std::string failure() const {
    // stop() may write the text from another thread at the same moment.
    std::lock_guard lock(m_mutex);
    return m_failure;
  }
  int open_connections() const { return m_open.load(); }

  class connection;

 private:
  void accept();
  void on_accept(const beast::error_code& ec, tcp_socket socket);
  // Whether a new connection from this peer may open, closing another one to make room if the
  // server is full; counts it when it may. Called with m_mutex held; the connection closed to make
  // room is left in victim, to be let go of once the lock is released (its destructor takes it).
  bool admit(const peer_key& peer, std::shared_ptr<connection>& victim);
  void forget(connection* c, const peer_key& peer, bool evicted);
  void trim_later();

  options m_options;
  http_handler& m_handler;
  // Declared before the I/O objects: connections still queued when the loops go are destroyed
  // with them, and they unregister themselves here.
  std::atomic<int> m_open{0};
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_running_threads = 0;
  std::string m_failure;
  std::unordered_map<connection*, std::weak_ptr<connection>> m_connections;
  std::unordered_map<peer_key, int, peer_hash> m_per_peer;
  int m_evicting = 0;
  int m_peak_since_trim = 0;
  std::size_t m_next_loop = 0;

  std::vector<std::unique_ptr<asio::io_context>> m_loops;
  std::vector<asio::executor_work_guard<loop_executor>> m_keep_running;
  asio::ssl::context m_tls;
  // On the first loop, with the timers.
  std::optional<tcp::acceptor::rebind_executor<loop_executor>::other> m_acceptor;
  std::optional<asio::basic_waitable_timer<clock, asio::wait_traits<clock>, loop_executor>>
      m_retry_timer;
  std::optional<asio::basic_waitable_timer<clock, asio::wait_traits<clock>, loop_executor>>
      m_trim_timer;
  asio::thread_pool m_blocking;
};

class http_server::impl::connection : public std::enable_shared_from_this<connection> {
 public:
  enum class phase : unsigned char { handshake, idle, head, body, handling, writing, closing };

  connection(tcp_socket&& socket, const asio::ip::address& remote, const peer_key& peer,
             impl& server)
      : m_server(server),
        m_limits(server.m_options.limits),
        m_stream(std::move(socket), server.m_tls),
        m_buffer(m_limits.max_head_bytes),
        m_remote(remote.to_string()),
        m_peer(peer) {
    beast::error_code ec;
    // Without it every answer waits for the peer's delayed acknowledgement.
    lowest().socket().set_option(tcp::no_delay(true), ec);
  }

  ~connection() { m_server.forget(this, m_peer, m_evicted.load()); }

  void start() {
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->handshake(); });
  }

  // Called (on this connection's thread) when the server stops: a connection without a complete
  // request closes now; one whose request is being answered closes after the answer.
  void on_stop() {
    const phase p = m_phase.load(std::memory_order_relaxed);
    if (p != phase::handling && p != phase::writing && p != phase::closing) close_now();
  }

  // What the acceptor reads, on its own thread, to choose a connection to close when the server
  // is full: the phase and since when (nanoseconds of the steady clock).
  phase current_phase() const { return m_phase.load(std::memory_order_relaxed); }
  std::int64_t phase_since() const { return m_since.load(std::memory_order_relaxed); }
  // Marks this connection as one closed to make room (with the server's lock held).
  void mark_evicted() { m_evicted.store(true); }
  bool evicted() const { return m_evicted.load(); }
  const peer_key& peer() const { return m_peer; }
  // On this connection's thread, after mark_evicted: waiting for a handshake, a request head or
  // the next request, it closes now; otherwise after its answer.
  void on_evicted() {
    const phase p = m_phase.load(std::memory_order_relaxed);
    if (p == phase::handshake || p == phase::idle || p == phase::head) close_now();
  }

  auto executor() { return m_stream.get_executor(); }

 private:
  plain_stream& lowest() { return beast::get_lowest_layer(m_stream); }

  void set_phase(phase p) { m_phase.store(p, std::memory_order_relaxed); }
  // A phase whose start matters for choosing whom to close.
  void begin_phase(phase p) {
    m_since.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    m_phase.store(p, std::memory_order_relaxed);
  }

  void handshake() {
    begin_phase(phase::handshake);
    lowest().expires_after(m_limits.handshake_timeout);
    m_stream.async_handshake(asio::ssl::stream_base::server,
                             [self = shared_from_this()](const beast::error_code& ec) {
                               if (ec) return self->close_now();
                               self->next_request();
                             });
  }

  void next_request() {
    if (m_server.m_stopping || m_evicted) return graceful_close();
    m_request = http_request{};
    m_request.remote_address = m_remote;
    if (m_buffer.size() > 0) return read_head();  // a pipelined request is already here
    begin_phase(phase::idle);
    lowest().expires_after(m_limits.idle_timeout);
    read_more([](connection& c, std::size_t) { c.read_head(); });
  }

  // The whole head must arrive within one deadline, however slowly it dribbles in.
  void read_head() {
    begin_phase(phase::head);
    m_scanned = 0;
    lowest().expires_after(m_limits.request_timeout);
    continue_head();
  }

  void continue_head() {
    // Empty lines before a request line are ignored (some clients send one after a body).
    while (m_scanned == 0 && m_buffer.size() >= 2 &&
           std::string_view(static_cast<const char*>(m_buffer.data().data()), 2) == "\r\n") {
      m_buffer.consume(2);
    }
    const std::string_view data(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
    const std::size_t from = m_scanned > 3 ? m_scanned - 3 : 0;
    if (auto end = data.find("\r\n\r\n", from); end != std::string_view::npos) {
      return on_head(end + 4);
    }
    m_scanned = data.size();
    if (m_buffer.size() >= m_buffer.max_size()) {
      // No line end at all: the request line alone is too long.
      if (data.find("\r\n") == std::string_view::npos) {
        return refuse(414, "request target too long");
      }
      return refuse(431, "request head too large");
    }
    read_more([](connection& c, std::size_t) { c.continue_head(); });
  }

  void on_head(std::size_t head_size) {
    const std::string_view head(static_cast<const char*>(m_buffer.data().data()), head_size);
    if (auto verdict = check_raw_head(head, m_limits.max_header_fields); verdict.status != 0) {
      return refuse(verdict.status, verdict.message);
    }
    m_parser.emplace();
    m_parser->eager(false);
    m_parser->header_limit(static_cast<std::uint32_t>(m_limits.max_head_bytes));
    m_parser->body_limit(m_limits.max_body_bytes);
    beast::error_code ec;
    m_parser->put(asio::buffer(head.data(), head.size()), ec);
    if (ec || !m_parser->is_header_done()) {
      if (!ec) return refuse(400, "malformed request");
      auto verdict = parse_failure(ec);
      fill_request_line();
      return refuse(verdict.status, verdict.message);
    }
    m_buffer.consume(head_size);
    fill_request_line();
    const auto& message = m_parser->get();

    const auto hosts = message.count(http::field::host);
    if (hosts > 1) return refuse(400, "more than one Host header");
    if (hosts == 0 && message.version() >= 11) return refuse(400, "no Host header");
    if (const auto codings = message.count(http::field::transfer_encoding); codings > 0) {
      // The parser takes any list that ends in chunked; only chunked alone is read here.
      if (codings > 1 || !is_only_chunked(message[http::field::transfer_encoding])) {
        return refuse(400, "unsupported Transfer-Encoding");
      }
    }
    if (message.target().empty() || message.target().front() != '/') {
      return refuse(400, "the request target must be a path");
    }
    auto path = decode_request_path(message.target());
    if (!path) return refuse(400, "invalid escape in the request path");
    m_request.path = std::move(*path);
    const bool framed = m_parser->chunked() || m_parser->content_length().has_value();
    if (!framed && (message.method() == http::verb::post || message.method() == http::verb::put ||
                    message.method() == http::verb::patch)) {
      return refuse(411, "a request body needs Content-Length or chunked encoding");
    }

    if (m_parser->is_done()) return dispatch();
    set_phase(phase::body);
    lowest().expires_after(m_limits.request_timeout);
    if (beast::iequals(message[http::field::expect], "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(m_stream, asio::buffer(go_on.data(), go_on.size()),
                        [self = shared_from_this()](const beast::error_code& e, std::size_t) {
                          if (e) return self->close_now();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (m_parser->chunked()) {
      m_framing = chunked_framing{};
      if (!m_framing.feed(buffered())) return refuse(400, bare_line_end);
    }
    continue_body();
  }

  // Parses what has arrived, then reads more. Every byte of a chunked body passes the framing
  // check before the parser sees it, so the parser never waits on a line that cannot end.
  void continue_body() {
    while (m_buffer.size() > 0) {
      beast::error_code ec;
      const std::size_t used = m_parser->put(m_buffer.data(), ec);
      m_buffer.consume(used);
      if (ec && ec != http::error::need_more) {
        auto verdict = parse_failure(ec);
        return refuse(verdict.status, verdict.message);
      }
      if (m_parser->is_done()) return dispatch();
      if (ec || used == 0) break;
    }
    // What is buffered is one framing line the parser cannot finish yet.
    if (m_buffer.size() >= m_buffer.max_size()) return refuse(400, "invalid chunked body");
    read_more([](connection& c, std::size_t n) {
      if (c.m_parser->chunked() && !c.m_framing.feed(c.buffered().substr(c.m_buffer.size() - n))) {
        return c.refuse(400, bare_line_end);
      }
      c.continue_body();
    });
  }

  // Reads what fits into the buffer, then goes on with next(*this, bytes read); an error closes.
  template <class Next>
  void read_more(Next next) {
    const std::size_t room = std::min(read_chunk, m_buffer.max_size() - m_buffer.size());
    m_stream.async_read_some(
        m_buffer.prepare(room),
        [self = shared_from_this(), next](const beast::error_code& ec, std::size_t n) {
          if (ec) return self->close_now();
          self->m_buffer.commit(n);
          next(*self, n);
        });
  }

  std::string_view buffered() const {
    return {static_cast<const char*>(m_buffer.data().data()), m_buffer.size()};
  }

  void fill_request_line() {
    const auto& message = m_parser->get();
    m_request.method = std::string(message.method_string());
    if (m_request.path.empty()) {
      // For the log only, until the path is decoded: the target without its query.
      auto target = message.target();
      m_request.path = std::string(target.substr(0, target.find('?')));
    }
  }

  void dispatch() {
    auto message = m_parser->release();
    m_keep_alive = message.keep_alive();
    m_head_only = message.method() == http::verb::head;
    for (const auto& field : message) {
      m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    m_request.body = std::move(message.body());
    m_parser.reset();
    set_phase(phase::handling);

    if (!m_server.m_handler.blocks(m_request)) return write(answer());
    // The strand's work guard keeps the network threads alive while the job runs.
    asio::post(m_server.m_blocking,
               [self = shared_from_this(), guard = asio::make_work_guard(m_stream.get_executor())] {
                 auto response = self->answer();
                 asio::post(self->executor(), [self, response = std::move(response)]() mutable {
                   self->write(std::move(response));
                 });
               });
  }

  http_response answer() {
    // Without the catch, an exception from the handler would leave the connection without an
    // answer or end a pool thread's function.
    try {
      return m_server.m_handler.handle(m_request);
    } catch (const std::exception&) {
      return m_server.m_handler.refusal(m_request, 500, "internal error");
    }
  }

  // Answers with an error and gives up the connection: the rest of the request may be unread, so
  // the start of the next one is unknown. Setting close makes write() finish with linger_close().
  // Resetting m_head_only clears what an earlier request left there.
  void refuse(int status, const char* message) {
    m_keep_alive = false;
    m_head_only = false;
    http_response response = m_server.m_handler.refusal(m_request, status, message);
    response.close = true;
    write(std::move(response));
  }

  void write(http_response response) {
    m_answer = std::move(response);
    ++m_served;
    const bool keep = m_keep_alive && !m_answer.close && !m_server.m_stopping && !m_evicted &&
                      m_served < m_limits.max_requests_per_connection;
    auto& out = m_out.emplace(static_cast<http::status>(m_answer.status), 11);
    for (const auto& [name, value] : m_answer.headers)
      out.insert(name, value);
    const bool no_body = m_answer.status == 204 || m_answer.status == 304 ||
                         (m_answer.status >= 100 && m_answer.status < 200);
    if (!no_body) {
      out.content_length(m_answer.body_size());
      // The span covers exactly the shared body, which lives until the write ends.
      if (!m_head_only && m_answer.body) {
        out.body() = std::span<const char>(m_answer.body->data(), m_answer.body->size());
      }
    }
    out.keep_alive(keep);
    set_phase(phase::writing);
    lowest().expires_after(m_limits.write_timeout);
    http::async_write(m_stream, out,
                      [self = shared_from_this(), keep](const beast::error_code& ec, std::size_t) {
                        self->m_out.reset();
                        if (ec) return self->close_now();
                        if (keep) return self->next_request();
                        if (self->m_answer.close) return self->linger_close();
                        self->graceful_close();
                      });
  }

  void graceful_close() {
    set_phase(phase::closing);
    lowest().expires_after(shutdown_time);
    m_stream.async_shutdown(
        [self = shared_from_this()](const beast::error_code&) { self->close_now(); });
  }

  // Half-closes, then reads and drops what the client still sends, for a bounded time and amount.
  void linger_close() {
    set_phase(phase::closing);
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close_now();
    m_lingered = 0;
    lowest().expires_after(linger_time);
    drain();
  }

  void drain() {
    // Drops the previous chunk so that the buffer does not grow. The reads bypass TLS, as the
    // bytes are thrown away unread.
    m_buffer.clear();
    lowest().async_read_some(
        m_buffer.prepare(std::min(read_chunk, m_buffer.max_size())),
        [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
          self->m_lingered += n;
          if (ec || self->m_lingered > linger_bytes) return self->close_now();
          self->drain();
        });
  }

  void close_now() {
    set_phase(phase::closing);
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
  }

  impl& m_server;
  const transport_limits& m_limits;
  tls_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  chunked_framing m_framing;
  std::optional<http::response<http::span_body<const char>>> m_out;
  http_request m_request;
  http_response m_answer;
  std::string m_remote;
  const peer_key m_peer;
  std::atomic<phase> m_phase{phase::handshake};
  std::atomic<std::int64_t> m_since{clock::now().time_since_epoch().count()};
  std::atomic<bool> m_evicted{false};
  std::size_t m_scanned = 0;
  std::size_t m_lingered = 0;
  int m_served = 0;
  bool m_keep_alive = false;
  bool m_head_only = false;
};

result<void> http_server::impl::load_certificate() {
  SSL_CTX* ctx = m_tls.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return orl::fail(error_kind::engine, "cannot require TLS 1.2");
  }
  // Mozilla's "intermediate" server-side TLS configuration without its finite-field DH: TLS 1.2
  // only with ephemeral ECDH and AEAD suites, TLS 1.3 with its three standard suites, and three
  // curves for the key exchange. Every suite left is strong, so the client's order decides (it
  // knows whether it has AES in hardware).
  if (SSL_CTX_set_cipher_list(ctx, tls12_suites) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, tls13_suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, tls_groups) != 1) {
    return orl::fail(error_kind::engine, "cannot set the TLS cipher suites and groups");
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  const auto& cert = m_options.certificate;
  const auto& key = m_options.private_key;
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
    return orl::fail(error_kind::engine, "cannot load the certificate " + cert.string());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return orl::fail(error_kind::engine, "cannot load the private key " + key.string() +
                                             " (or it does not belong to the certificate)");
  }
  return {};
}

result<int> http_server::impl::bind(const std::string& host, int port) {
  const std::string where = endpoint_text(host, port);
  beast::error_code ec;
  tcp::resolver resolver(*m_loops.front());
  auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec) return orl::fail(error_kind::io, "cannot listen on " + where + ": " + ec.message());
  std::string why = "no address";
  for (const auto& entry : endpoints) {
    const auto endpoint = entry.endpoint();
    m_acceptor->open(endpoint.protocol(), ec);
    if (ec) {
      why = ec.message();
      continue;
    }
    // SO_REUSEADDR only lets a restart bind while old connections linger in TIME_WAIT; unlike
    // SO_REUSEPORT it never lets two servers share a port.
    m_acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.protocol() == tcp::v6()) m_acceptor->set_option(asio::ip::v6_only(true), ec);
    m_acceptor->bind(endpoint, ec);
    if (!ec) m_acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return static_cast<int>(m_acceptor->local_endpoint().port());
    why = ec == asio::error::address_in_use ? "address already in use (is another server running "
                                              "there? stop it or choose another --listen)"
          : ec == beast::errc::address_not_available ? "not an address of this machine"
                                                     : ec.message();
    beast::error_code ignored;
    m_acceptor->close(ignored);
  }
  return orl::fail(error_kind::io, "cannot listen on " + where + ": " + why);
}

void http_server::impl::accept() {
  // Connections go to the loops in turn.
  auto& loop = *m_loops[m_next_loop++ % m_loops.size()];
  m_acceptor->async_accept(loop, [this](const beast::error_code& ec, tcp_socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void http_server::impl::on_accept(const beast::error_code& ec, tcp_socket socket) {
  if (m_stopping || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of file descriptors, typically: try again shortly instead of spinning.
    m_retry_timer->expires_after(milliseconds(100));
    m_retry_timer->async_wait([this](const beast::error_code& e) {
      if (!e && !m_stopping) accept();
    });
    return;
  }
  beast::error_code peer_ec;
  const auto remote = socket.remote_endpoint(peer_ec);
  std::shared_ptr<connection> admitted;
  std::shared_ptr<connection> victim;  // outlives the lock below
  {
    std::lock_guard lock(m_mutex);
    const peer_key peer = peer_of(remote.address());
    if (!peer_ec && admit(peer, victim)) {
      admitted = std::make_shared<connection>(std::move(socket), remote.address(), peer, *this);
      m_connections.emplace(admitted.get(), admitted);
      m_peak_since_trim = std::max(m_peak_since_trim, m_open.load());
    } else {
      // Refused before any TLS work, so a flood costs as little as possible.
      beast::error_code ignored;
      socket.close(ignored);
    }
  }
  if (admitted) admitted->start();
  accept();
}

bool http_server::impl::admit(const peer_key& peer, std::shared_ptr<connection>& victim) {
  const auto& limits = m_options.limits;
  int& from_peer = m_per_peer[peer];
  if (from_peer >= std::max(1, limits.max_connections_per_address)) {
    if (from_peer == 0) m_per_peer.erase(peer);
    return false;
  }
  if (m_open.load() - m_evicting >= limits.max_connections) {
    // Full: room is made by closing a connection of the peer holding the most (a flood that keeps
    // re-connecting closes its own): of those, first one that has not finished its handshake or
    // its request head, then the one idle the longest between requests, the oldest first.
    // Connections with a request under way are never chosen.
    if (m_evicting >= max_pending_evictions) return false;
    // Read through the raw pointer: a connection in the map is intact while the lock is held, as
    // its destructor must take the lock to leave the map.
    const std::weak_ptr<connection>* chosen = nullptr;
    int victim_peer_count = 0;
    int victim_rank = 0;
    std::int64_t victim_since = 0;
    for (auto& [c, weak] : m_connections) {
      if (c->evicted()) continue;
      const auto p = c->current_phase();
      const int rank = p == connection::phase::handshake || p == connection::phase::head ? 0
                       : p == connection::phase::idle                                    ? 1
                                                                                         : 2;
      if (rank > 1) continue;
      const auto held = m_per_peer.find(c->peer());
      const int peer_count = held == m_per_peer.end() ? 0 : held->second;
      const std::int64_t since = c->phase_since();
      if (!chosen || peer_count > victim_peer_count ||
          (peer_count == victim_peer_count &&
           (rank < victim_rank || (rank == victim_rank && since < victim_since)))) {
        chosen = &weak;
        victim_peer_count = peer_count;
        victim_rank = rank;
        victim_since = since;
      }
    }
    if (chosen) victim = chosen->lock();
    if (!victim) {
      if (from_peer == 0) m_per_peer.erase(peer);
      return false;
    }
    victim->mark_evicted();
    ++m_evicting;
    asio::post(victim->executor(), [victim] { victim->on_evicted(); });
  }
  ++from_peer;
  ++m_open;
  return true;
}

void http_server::impl::forget(connection* c, const peer_key& peer, bool evicted) {
  std::lock_guard lock(m_mutex);
  m_connections.erase(c);
  if (auto it = m_per_peer.find(peer); it != m_per_peer.end() && --it->second <= 0) {
    m_per_peer.erase(it);
  }
  if (evicted) --m_evicting;
  --m_open;
}

void http_server::impl::trim_later() {
  m_trim_timer->expires_after(trim_period);
  m_trim_timer->async_wait([this](const beast::error_code& ec) {
    if (ec || m_stopping) return;
    bool burst_over = false;
    {
      std::lock_guard lock(m_mutex);
      const int open = m_open.load();
      burst_over = m_peak_since_trim - open >= trim_after_closed;
      if (burst_over) m_peak_since_trim = open;
    }
#if defined(__GLIBC__)
    // The memory a burst of connections took is freed, but each thread's arena keeps it; this
    // hands the free pages back to the system.
    if (burst_over) ::malloc_trim(0);
#endif
    trim_later();
  });
}

void http_server::impl::run() {
  if (m_stopping) return;
  asio::post(m_acceptor->get_executor(), [this] {
    accept();
    trim_later();
  });
  const int count = static_cast<int>(m_loops.size());
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    m_running_threads = count;
  }
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([this, &loop = *m_loops[static_cast<std::size_t>(i)]] {
      for (;;) {
        try {
          loop.run();
          break;
        } catch (const std::exception&) {
          // A failing handler must not take the thread down; the connection it served is gone.
        }
      }
      std::lock_guard lock(m_mutex);
      --m_running_threads;
      m_changed.notify_all();
    });
  }
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_running_threads == 0 || m_stopping.load(); });
    if (!m_changed.wait_for(lock, stop_grace, [&] { return m_running_threads == 0; })) {
      for (auto& loop : m_loops)
        loop->stop();
    }
  }
  for (auto& t : threads)
    t.join();
}

void http_server::impl::stop(std::string failure) {
  std::vector<std::shared_ptr<connection>> open;
  {
    std::lock_guard lock(m_mutex);
    if (!failure.empty() && m_failure.empty()) m_failure = std::move(failure);
    if (m_stopping.exchange(true)) return;
    for (auto& [raw, weak] : m_connections) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    m_changed.notify_all();
  }
  asio::post(m_acceptor->get_executor(), [this] {
    beast::error_code ignored;
    m_acceptor->close(ignored);
    m_retry_timer->cancel();
    m_trim_timer->cancel();
  });
  for (auto& c : open) {
    asio::post(c->executor(), [c] { c->on_stop(); });
  }
  // Each loop ends once its connections and the jobs above are done.
  for (auto& guard : m_keep_running)
    guard.reset();
}

http_server::http_server(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}
// Defined here because impl is an incomplete type in the header.
http_server::~http_server() = default;

result<std::unique_ptr<http_server>> http_server::create(options opts, http_handler& handler) {
  auto state = std::make_unique<impl>(std::move(opts), handler);
  if (auto loaded = state->load_certificate(); !loaded) return orl::unexpected(loaded.error());
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<http_server>(new http_server(std::move(state)));
}

result<int> http_server::bind(const std::string& host, int port) {
  return m_impl->bind(host, port);
}
void http_server::run() {
  m_impl->run();
}
void http_server::stop() {
  m_impl->stop({});
}
void http_server::stop_with_error(std::string message) {
  m_impl->stop(std::move(message));
}
std::string http_server::failure() const {
  return m_impl->failure();
}
int http_server::open_connections() const {
  return m_impl->open_connections();
}

}  // namespace orl::server
