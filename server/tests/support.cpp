/*
 * Gives server tests a live server to talk to and two ways of talking to it. running_server
 * creates the app, binds it and runs it on its own thread, and its port and CA path feed the HTTPS
 * clients it hands out. Those clients funnel every request through one send function, which
 * returns either an answer or a transport error. raw_tls works a level lower, on a socket with
 * optional TLS, and parse_answers turns the text it collects into answers. The remaining helpers
 * prepare what a server needs: a directory, a web root, a certificate and the first setup calls.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace orl::server::testing {

namespace fs = std::filesystem;

namespace {

// Folds only ASCII letters, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on
// the locale.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Empty means either that the header is missing or that its value is empty; has_header tells the
// two apart.
std::string first_value(const header_list& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

// Returns a view into the caller's characters, so it must be copied before they go away. Newlines
// are stripped at the back only, where a received header line carries its line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

temp_dir::temp_dir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the final
  // name exists only after the call.
  std::string pattern = (fs::temp_directory_path() / "orlendis-server-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

temp_dir::~temp_dir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

std::string http_answer::get_header_value(std::string_view name) const {
  return first_value(headers, name);
}

bool http_answer::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return true;
  }
  return false;
}

std::string raw_answer::get_header_value(std::string_view name) const {
  return first_value(headers, name);
}

struct https_client::handle {
  CURL* curl = nullptr;
  handle() {
    // A function-local static runs the global initialisation once per process, even when several
    // clients are constructed on different threads.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw std::runtime_error("curl_global_init failed");
    curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
  }
  ~handle() { curl_easy_cleanup(curl); }
};

https_client::https_client(std::string base_url, fs::path ca)
    : m_handle(std::make_unique<handle>()), m_base(std::move(base_url)), m_ca(std::move(ca)) {}

// Defined here because unique_ptr needs the complete handle type to delete it, and the header only
// declares that type.
https_client::~https_client() = default;

http_result https_client::Get(const std::string& path, const header_list& headers) {
  return send("GET", path, headers);
}
http_result https_client::Head(const std::string& path, const header_list& headers) {
  return send("HEAD", path, headers);
}
http_result https_client::Post(const std::string& path) {
  return send("POST", path, {}, "");
}
http_result https_client::Post(const std::string& path, const std::string& body,
                               const std::string& content_type) {
  return Post(path, {}, body, content_type);
}
http_result https_client::Post(const std::string& path, const header_list& headers,
                               const std::string& body, const std::string& content_type) {
  header_list all = headers;
  // Appended after the caller's headers without replacing anything, so a Content-Type already
  // among them is sent as well. An empty content_type makes send leave out the header.
  all.emplace_back("Content-Type", content_type);
  return send("POST", path, all, body);
}
http_result https_client::Delete(const std::string& path, const header_list& headers) {
  return send("DELETE", path, headers);
}

http_result https_client::send(const std::string& method, const std::string& path,
                               const header_list& headers, const std::string& body) {
  CURL* c = m_handle->curl;
  // Reset keeps the open connection for the next request.
  curl_easy_reset(c);
  const std::string url = m_base + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // "/../x" goes out as written
  // Keeps libcurl from using signals for timeouts; signals act on the whole process, which here
  // also runs the server thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name in the URL, so the choice of host
  // in the base URL matters.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, m_ca.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Limits the whole transfer, not just a silent stretch; libcurl takes 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(m_timeout.count()));

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // NOBODY makes libcurl finish after the headers. Merely renaming the method to HEAD would
    // leave it waiting for the body that Content-Length announces.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // libcurl keeps this pointer without copying, so body must live until the transfer ends. The
    // explicit size lets a body contain zero bytes and makes an empty one go out with length 0.
    // POSTFIELDS selects a POST, and CUSTOMREQUEST then changes only the method word, for example
    // to DELETE.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    if (same_name(name, "Content-Type")) has_type = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // An empty Content-Type is the exception to the rule above: it removes the header altogether.
    if (same_name(name, "Content-Type") && value.empty()) line = "Content-Type:";
    list = curl_slist_append(list, line.c_str());
  }
  // No form type by default, and no 100-continue round trip.
  if (!has_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  http_answer answer;
  // The unary plus turns the lambda into a plain function pointer; curl_easy_setopt is variadic
  // and could not convert a closure object itself.
  auto on_header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* a = static_cast<http_answer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      a->headers.clear();  // a new answer (after a 100 Continue)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      a->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
    }
    // Returning any other count makes libcurl abort the transfer. The blank line that ends the
    // headers has no colon and falls through to here.
    return size * count;
  };
  auto on_body = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    static_cast<http_answer*>(user)->body.append(data, size * count);
    return size * count;
  };
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  // The list must stay alive during the transfer, since libcurl does not copy it.
  curl_slist_free_all(list);
  // Only transport failures land here, and anything received so far is dropped. A 404 or 500 is
  // still a successful transfer and comes back as an answer.
  if (rc != CURLE_OK) {
    return http_result(static_cast<int>(rc),
                       std::string(curl_easy_strerror(rc)) + (error[0] ? ": " : "") + error);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return http_result(std::move(answer));
}

server_config test_config(const fs::path& data_dir, const fs::path& web_root) {
  server_config c;
  c.host = "127.0.0.1";
  // Port 0 lets the system pick a free port; running_server learns the real one from bind().
  c.port = 0;
  c.data_dir = data_dir;
  c.web_root = web_root;
  c.cost = password_cost::minimum();
  c.log_level = "warn";
  return c;
}

std::string slurp(const std::filesystem::path& p) {
  // If the file cannot be opened, the insertion below copies nothing and the result stays empty.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each ofstream is a temporary that closes at the end of its statement, so the contents are
// flushed before the function returns.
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

// Creating and binding happen before the thread starts, so a failure can throw without a thread
// left to join. SIGPIPE is ignored for the whole process, because server and clients share it and
// a write to a closed connection would otherwise end the test run.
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

// stop() must come first: join() waits for run() to return. The thread uses m_app, so it has to
// end before the members are destroyed.
running_server::~running_server() {
  m_app->stop();
  m_thread.join();
}

// The ASSERT macros require a void function and only return from this one, so a caller continues
// after a failure unless it checks. Offsets count in seconds from now: -7200 and -3600 give a
// certificate that expired an hour ago.
void write_self_signed_certificate(const fs::path& cert, const fs::path& key, key_kind kind,
                                   long not_before, long not_after) {
  // The RSA size is passed through variadic arguments and read as a size_t, so the explicit type
  // is needed; a plain int would not match.
  EVP_PKEY* pkey = kind == key_kind::ec_p256
                       ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
  ASSERT_NE(pkey, nullptr);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), not_before);
  X509_gmtime_adj(X509_getm_notAfter(x), not_after);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject is what makes the certificate self-signed, so the subject has to be
  // filled in first.
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, pkey);
  // Signing comes last because the signature covers all fields set above. X509_sign returns the
  // signature's length, hence the check for more than 0.
  ASSERT_GT(X509_sign(x, pkey, EVP_sha256()), 0);
  FILE* f = std::fopen(cert.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // With no cipher and no passphrase the key is written unencrypted, so it can be loaded without a
  // prompt.
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

// Each call builds a new client with its own connection and cookies are not carried over by it.
std::unique_ptr<https_client> running_server::client() const {
  return make_client(m_port, m_ca);
}

std::unique_ptr<https_client> make_client(int port, const fs::path& ca) {
  return std::make_unique<https_client>("https://localhost:" + std::to_string(port), ca);
}

std::optional<std::string> session_cookie(const http_result& r) {
  // The result is tested first, since dereferencing one that holds an error would read an empty
  // optional.
  if (!r || !r->has_header("Set-Cookie")) return std::nullopt;
  std::string v = r->get_header_value("Set-Cookie");
  // "sid=abc; Path=/" gives "sid=abc". Without a semicolon find returns npos and the whole value
  // is kept. Only the first Set-Cookie header is looked at.
  return v.substr(0, v.find(';'));
}

// settings is pasted into the request unquoted, so it must itself be valid JSON. A failed
// assertion only returns from here.
void complete_setup(https_client& c, const std::string& settings) {
  auto reg = c.Post("/api/v1/setup/registration", "", "application/json");
  ASSERT_TRUE(reg) << reg.error_text();
  ASSERT_EQ(reg->status, 200);
  auto admin = c.Post("/api/v1/setup/administrator",
                      "{\"company_name\":\"Acme\",\"company_settings\":" + settings +
                          ",\"username\":\"admin\",\"password\":\"secret\"}",
                      "application/json");
  ASSERT_TRUE(admin) << admin.error_text();
  ASSERT_EQ(admin->status, 201) << admin->body;
}

// Never throws on a failed step: it returns early with m_connected still false, and the destructor
// releases whatever was obtained. Callers should check connected().
raw_tls::raw_tls(int port, bool handshake, const char* from) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  if (from) {
    // The local port stays 0, so the system chooses it and only the address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  int one = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Ten seconds for each blocking read or write. Being set before the handshake, the limits also
  // keep SSL_connect from waiting forever on a silent peer.
  timeval tv{10, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!handshake) {
    m_connected = true;
    return;
  }
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) return;
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
  m_ssl = SSL_new(m_ctx);
  if (!m_ssl) return;
  SSL_set_fd(m_ssl, m_fd);
  m_connected = SSL_connect(m_ssl) == 1;
}

raw_tls::~raw_tls() {
  // SSL_set_fd leaves the descriptor in the caller's ownership, so SSL_free does not close it and
  // it is closed separately. No TLS close_notify is sent; the peer just sees the TCP connection
  // end.
  if (m_ssl) SSL_free(m_ssl);
  if (m_ctx) SSL_CTX_free(m_ctx);
  if (m_fd >= 0) ::close(m_fd);
}

bool raw_tls::send(std::string_view data) {
  if (!m_connected) return false;
  // A plain socket may accept only part of the data: if 4 of 10 bytes go out, the loop continues
  // with the remaining 6. Empty data succeeds without a write.
  while (!data.empty()) {
    int n = m_ssl ? SSL_write(m_ssl, data.data(), static_cast<int>(data.size()))
                  : static_cast<int>(::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool raw_tls::readable(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Bytes already decrypted inside the SSL object no longer show on the socket, so poll alone
    // would miss them.
    if (m_ssl && SSL_pending(m_ssl) > 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{m_fd, POLLIN, 0};
    // Clamped at 0 because poll takes a negative timeout as waiting without limit.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    if (!m_ssl) return true;
    // The bytes may be a TLS record without data (a TLS 1.3 session ticket): look without
    // blocking whether application data (or the end) is there.
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    char c = 0;
    // Peeking processes pending records but leaves application data in place for the next
    // SSL_read.
    const int n = SSL_peek(m_ssl, &c, 1);
    const int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, n);
    ::fcntl(m_fd, F_SETFL, flags);
    // WANT_READ means no application data has arrived yet, so the loop waits again with the time
    // left. Data, a close or an error all count as readable, and the read that follows will show
    // which.
    if (err != SSL_ERROR_WANT_READ) return true;
    if (left.count() <= 0) return false;
  }
}

// until is given everything collected so far, not just the latest piece, so it can look for text
// split across reads. Whatever ended the loop, the bytes gathered up to then are returned.
std::string raw_tls::receive(std::chrono::milliseconds deadline,
                             const std::function<bool(const std::string&)>& until) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (m_connected) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(left)) break;
    char buf[16384];
    int n = m_ssl ? SSL_read(m_ssl, buf, sizeof buf)
                  : static_cast<int>(::recv(m_fd, buf, sizeof buf, 0));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (until && until(out)) break;
  }
  return out;
}

// Data arriving before the close is read and thrown away. On a TLS connection this takes records
// from under the SSL object, so call it only when nothing more is to be received.
bool raw_tls::closed_within(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{m_fd, POLLIN, 0};
    // At least one look, however short the wait.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    char buf[4096];
    // Below TLS: an end of stream or a reset of the socket itself.
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::vector<raw_answer> parse_answers(const std::string& text) {
  std::vector<raw_answer> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The search yields a head without its final blank line, so the last header line has no line
    // ending of its own. Take a 15-character status line and "Content-Length: 2": the header
    // starts at 17, head_end is 34 and the body starts at 38.
    auto head_end = text.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    std::string_view head(text.data() + pos, head_end - pos);
    raw_answer a;
    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 " is 9 characters and the status code 3, so 12 is the shortest line the substr
    // below can use. Anything else stops the parsing, keeping the answers found so far.
    if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) break;
    a.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      auto e = head.find("\r\n", at);
      std::string_view line = head.substr(at, e == std::string_view::npos ? head.npos : e - at);
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        a.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trim(line.substr(colon + 1))));
      }
      if (e == std::string_view::npos) break;
      at = e + 2;
    }
    pos = head_end + 4;
    // Without a Content-Length the body counts as empty, which suits an answer such as 204, and
    // the next one is expected right after the blank line.
    std::size_t length = 0;
    if (auto cl = a.get_header_value("Content-Length"); !cl.empty()) {
      length = std::stoul(cl);
    }
    // An answer whose body has not all arrived yet is not an answer yet.
    if (text.size() - pos < length) break;
    a.body = text.substr(pos, length);
    pos += length;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace orl::server::testing
