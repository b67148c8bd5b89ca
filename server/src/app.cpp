#include <orl/server/app.hpp>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <httplib.h>
#include <openssl/ssl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <orl/server/dev_certificate.hpp>
#include <orl/server/json_input.hpp>
#include <orl/server/static_files.hpp>
#include <orl/server/store.hpp>
#include <orl/server/tokens.hpp>

namespace orl::server {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t max_username_bytes = 256;
constexpr std::size_t max_company_name_bytes = 256;
constexpr std::size_t max_password_bytes = 4096;

const char* const security_policy =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; "
    "object-src 'none'";

std::int64_t unix_now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string dump(const json& value) {
  // Replacement instead of an exception for text that is not UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The body goes out through a provider with a known length: the library then sends it as it is,
// instead of compressing every answer at Brotli's slowest setting.
void set_body(httplib::Response& res, std::shared_ptr<const std::string> body,
              const std::string& type) {
  if (!body || body->empty()) {
    res.set_content("", type);
    return;
  }
  auto size = body->size();
  res.set_content_provider(
      size, type, [body = std::move(body)](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      });
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  set_body(res, std::make_shared<const std::string>(dump(body)), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view message) {
  send_json(res, status, json{{"error", message}});
}

// Control characters in a logged path would let a client forge log lines.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_json_content_type(const httplib::Request& req) {
  std::string type = lower(req.get_header_value("Content-Type"));
  auto semi = type.find(';');
  if (semi != std::string::npos) type.resize(semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
    type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
    type.erase(0, 1);
  return type == "application/json";
}

// The value of the named cookie in the request's Cookie headers, if present.
std::optional<std::string> cookie_value(const httplib::Request& req, std::string_view name) {
  auto count = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = req.get_header_value("Cookie", i);
    std::string_view header = value;
    while (!header.empty()) {
      auto end = header.find(';');
      std::string_view pair = header.substr(0, end);
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ')
        pair.remove_prefix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

const json* string_field(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

class server_app::impl {
 public:
  impl(server_config config, std::unique_ptr<store> db, fs::path cert, fs::path key, fs::path ca,
       std::shared_ptr<spdlog::logger> log)
      : m_config(std::move(config)),
        m_store(std::move(db)),
        m_hasher(m_config.cost, m_config.max_concurrent_hashes),
        m_throttle(m_config.throttle),
        m_site(m_config.web_root),
        m_certificate(std::move(cert)),
        m_private_key(std::move(key)),
        m_ca(std::move(ca)),
        m_database_file(m_config.data_dir / "orlendis.db"),
        m_log(std::move(log)) {}

  result<void> build_server();
  result<int> bind();
  result<void> run();
  void stop();
  std::string url() const;

  const fs::path& ca() const { return m_ca; }
  const fs::path& database_file() const { return m_database_file; }
  int peak_hashes() const { return m_hasher.peak_concurrency(); }

 private:
  void routes();
  void method_not_allowed(const std::string& pattern, const char* allow,
                          std::initializer_list<const char*> methods);
  bool require_json(const httplib::Request& req, httplib::Response& res, json& body);
  std::optional<session_row> current_session(const httplib::Request& req, httplib::Response& res);
  void storage_failure(httplib::Response& res, const orl::error& e);

  void setup_status(const httplib::Request& req, httplib::Response& res);
  void register_installation(const httplib::Request& req, httplib::Response& res);
  void create_administrator(const httplib::Request& req, httplib::Response& res);
  void read_session(const httplib::Request& req, httplib::Response& res);
  void log_in(const httplib::Request& req, httplib::Response& res);
  void log_out(const httplib::Request& req, httplib::Response& res);
  void read_company(const httplib::Request& req, httplib::Response& res);
  void static_file(const httplib::Request& req, httplib::Response& res);

  server_config m_config;
  std::unique_ptr<store> m_store;
  password_hasher m_hasher;
  login_throttle m_throttle;
  static_site m_site;
  fs::path m_certificate;
  fs::path m_private_key;
  fs::path m_ca;
  fs::path m_database_file;
  std::shared_ptr<spdlog::logger> m_log;
  std::unique_ptr<httplib::SSLServer> m_server;
  int m_port = 0;

  // run() and stop() meet here: stop() keeps asking the listener to stop until run() has ended,
  // since the library ignores a stop that arrives before its accept loop starts.
  enum class run_state { idle, running, finished };
  std::mutex m_run_mutex;
  std::condition_variable m_run_changed;
  run_state m_state = run_state::idle;
  bool m_stop_requested = false;
};

result<void> server_app::impl::build_server() {
  std::string tls_failure;
  m_server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1) {
      tls_failure = "cannot require TLS 1.2";
      return false;
    }
    SSL_CTX_set_options(&ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_use_certificate_chain_file(&ctx, m_certificate.c_str()) != 1) {
      tls_failure = "cannot load the certificate " + m_certificate.string();
      return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&ctx, m_private_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(&ctx) != 1) {
      tls_failure = "cannot load the private key " + m_private_key.string() +
                    " (or it does not belong to the certificate)";
      return false;
    }
    return true;
  });
  if (!m_server->is_valid()) {
    return orl::fail(error_kind::engine, tls_failure.empty() ? "TLS setup failed" : tls_failure);
  }

  auto& svr = *m_server;
  const int threads = m_config.threads < 1 ? 1 : m_config.threads;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // Without nodelay each answer waits for the peer's delayed ACK (headers and body go out as
  // separate TLS records).
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1000);
  svr.set_keep_alive_timeout(5);
  svr.set_read_timeout(10);
  svr.set_write_timeout(10);
  svr.set_payload_max_length(m_config.max_body_bytes);
  svr.set_default_headers({
      {"Content-Security-Policy", security_policy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Strict-Transport-Security", "max-age=31536000"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
  });
  svr.set_logger([log = m_log](const httplib::Request& req, const httplib::Response& res) {
    // Method, path and status only: query strings, headers and bodies may carry secrets.
    log->info("{} {} {} {} {}", req.remote_addr, req.method, printable(req.path), res.status,
              res.has_header("Content-Length") ? res.get_header_value("Content-Length") : "0");
  });
  svr.set_exception_handler(
      [log = m_log](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log->error("{} {}: {}", req.method, printable(req.path), what);
        send_error(res, 500, "internal error");
      });
  // The library's own refusals (413, 400 before routing, 404) get a JSON body too.
  svr.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Our own answers always name their type; the library's bare refusals do not.
        if (res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
        const char* message = res.status == 413   ? "request body too large"
                              : res.status == 404 ? "not found"
                              : res.status == 405 ? "method not allowed"
                                                  : "bad request";
        send_error(res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
      }));
  routes();
  return {};
}

void server_app::impl::method_not_allowed(const std::string& pattern, const char* allow,
                                          std::initializer_list<const char*> methods) {
  auto refuse = [allow](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", allow);
    send_error(res, 405, "method not allowed");
  };
  for (std::string_view m : methods) {
    if (m == "GET") m_server->Get(pattern, refuse);
    if (m == "POST") m_server->Post(pattern, refuse);
    if (m == "PUT") m_server->Put(pattern, refuse);
    if (m == "PATCH") m_server->Patch(pattern, refuse);
    if (m == "DELETE") m_server->Delete(pattern, refuse);
    if (m == "OPTIONS") m_server->Options(pattern, refuse);
  }
}

void server_app::impl::routes() {
  auto& svr = *m_server;
  auto bind = [this](void (impl::*handler)(const httplib::Request&, httplib::Response&)) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      // Browsers mark requests from other sites (Fetch Metadata); none of ours ever is one.
      if (req.method != "GET" && req.method != "HEAD" &&
          req.get_header_value("Sec-Fetch-Site") == "cross-site") {
        return send_error(res, 403, "cross-site request refused");
      }
      (this->*handler)(req, res);
    };
  };
  svr.Get("/api/v1/setup/status", bind(&impl::setup_status));
  method_not_allowed("/api/v1/setup/status", "GET, HEAD",
                     {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"});
  svr.Post("/api/v1/setup/registration", bind(&impl::register_installation));
  method_not_allowed("/api/v1/setup/registration", "POST",
                     {"GET", "PUT", "PATCH", "DELETE", "OPTIONS"});
  svr.Post("/api/v1/setup/administrator", bind(&impl::create_administrator));
  method_not_allowed("/api/v1/setup/administrator", "POST",
                     {"GET", "PUT", "PATCH", "DELETE", "OPTIONS"});
  svr.Get("/api/v1/auth/session", bind(&impl::read_session));
  svr.Post("/api/v1/auth/session", bind(&impl::log_in));
  svr.Delete("/api/v1/auth/session", bind(&impl::log_out));
  method_not_allowed("/api/v1/auth/session", "GET, HEAD, POST, DELETE",
                     {"PUT", "PATCH", "OPTIONS"});
  svr.Get("/api/v1/company", bind(&impl::read_company));
  method_not_allowed("/api/v1/company", "GET, HEAD", {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"});

  // Unknown API paths are JSON 404s for every method, never the client's document.
  auto api_missing = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    send_error(res, 404, "no such operation");
  };
  const std::string api_pattern = "/api(/.*)?";
  svr.Get(api_pattern, api_missing);
  svr.Post(api_pattern, api_missing);
  svr.Put(api_pattern, api_missing);
  svr.Patch(api_pattern, api_missing);
  svr.Delete(api_pattern, api_missing);
  svr.Options(api_pattern, api_missing);

  svr.Get(".*",
          [this](const httplib::Request& req, httplib::Response& res) { static_file(req, res); });
  method_not_allowed(".*", "GET, HEAD", {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"});
}

void server_app::impl::storage_failure(httplib::Response& res, const orl::error& e) {
  m_log->error("{}", e.message);
  send_error(res, 500, "storage failure");
}

bool server_app::impl::require_json(const httplib::Request& req, httplib::Response& res,
                                    json& body) {
  // Requiring the JSON media type also keeps cross-site HTML forms out: they cannot send it.
  if (!is_json_content_type(req)) {
    send_error(res, 415, "expected Content-Type application/json");
    return false;
  }
  auto parsed = parse_json_body(req.body, m_config.max_json_depth);
  if (!parsed) {
    bool too_deep = parsed.error().kind == error_kind::invalid_input;
    send_error(res, too_deep ? 413 : 400, parsed.error().message);
    return false;
  }
  if (!parsed->is_object()) {
    send_error(res, 400, "the body must be a JSON object");
    return false;
  }
  body = std::move(*parsed);
  return true;
}

std::optional<session_row> server_app::impl::current_session(const httplib::Request& req,
                                                             httplib::Response& res) {
  auto token = cookie_value(req, session_cookie_name);
  if (!token || token->empty()) {
    send_error(res, 401, "not signed in");
    return std::nullopt;
  }
  auto row = m_store->find_session(token_digest(*token), unix_now());
  if (!row) {
    storage_failure(res, row.error());
    return std::nullopt;
  }
  if (!*row) {
    send_error(res, 401, "not signed in");
    return std::nullopt;
  }
  return std::move(*row);
}

void server_app::impl::setup_status(const httplib::Request&, httplib::Response& res) {
  auto status = m_store->status();
  if (!status) return storage_failure(res, status.error());
  send_json(res, 200,
            json{{"setup_complete", status->setup_complete},
                 {"registration_state", status->registration_state}});
}

void server_app::impl::register_installation(const httplib::Request&, httplib::Response& res) {
  if (auto done = m_store->register_installation(); !done) {
    return storage_failure(res, done.error());
  }
  auto status = m_store->status();
  if (!status) return storage_failure(res, status.error());
  send_json(res, 200,
            json{{"setup_complete", status->setup_complete},
                 {"registration_state", status->registration_state}});
}

void server_app::impl::create_administrator(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!require_json(req, res, body)) return;
  const json* company_name = string_field(body, "company_name");
  const json* username = string_field(body, "username");
  const json* password = string_field(body, "password");
  auto settings = body.find("company_settings");
  if (!company_name || !username || !password) {
    return send_error(res, 400, "company_name, username and password must be strings");
  }
  if (settings == body.end() || !settings->is_object()) {
    return send_error(res, 400, "company_settings must be an object");
  }
  const auto& name = company_name->get_ref<const std::string&>();
  const auto& user = username->get_ref<const std::string&>();
  const auto& pass = password->get_ref<const std::string&>();
  if (name.empty() || user.empty() || pass.empty()) {
    return send_error(res, 400, "company_name, username and password must not be empty");
  }
  if (name.size() > max_company_name_bytes || user.size() > max_username_bytes ||
      pass.size() > max_password_bytes) {
    return send_error(res, 400, "a field is too long");
  }

  // Cheap refusals before the expensive hash; the transaction below checks again.
  auto status = m_store->status();
  if (!status) return storage_failure(res, status.error());
  if (status->setup_complete) return send_error(res, 409, "setup is already complete");
  if (status->registration_state != "registered") {
    return send_error(res, 409, "the installation is not registered");
  }

  auto hash = m_hasher.hash(pass);  // outside any database transaction
  if (!hash) {
    m_log->error("{}", hash.error().message);
    return send_error(res, 503, "busy, try again");
  }
  auto outcome = m_store->complete_setup(name, dump(*settings), user, *hash);
  if (!outcome) return storage_failure(res, outcome.error());
  switch (*outcome) {
    case setup_outcome::already_complete:
      return send_error(res, 409, "setup is already complete");
    case setup_outcome::not_registered:
      return send_error(res, 409, "the installation is not registered");
    case setup_outcome::created:
      break;
  }
  m_log->info("setup complete: company and administrator created");
  send_json(res, 201, json{{"administrator", {{"username", user}}}});
}

void server_app::impl::read_session(const httplib::Request& req, httplib::Response& res) {
  auto session = current_session(req, res);
  if (!session) return;
  send_json(res, 200,
            json{{"administrator", {{"username", session->admin.username}}},
                 {"csrf_token", session->csrf_token},
                 {"expires_at", session->expires_at}});
}

void server_app::impl::log_in(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!require_json(req, res, body)) return;
  const json* username = string_field(body, "username");
  const json* password = string_field(body, "password");
  if (!username || !password) return send_error(res, 400, "username and password must be strings");
  const auto& user = username->get_ref<const std::string&>();
  const auto& pass = password->get_ref<const std::string&>();
  if (user.empty() || pass.empty()) {
    return send_error(res, 400, "username and password must not be empty");
  }
  if (user.size() > max_username_bytes || pass.size() > max_password_bytes) {
    return send_error(res, 400, "a field is too long");
  }

  if (auto wait = m_throttle.begin_attempt(user, req.remote_addr); wait.count() > 0) {
    res.set_header("Retry-After", std::to_string(wait.count()));
    return send_error(res, 429, "too many failed logins, try again later");
  }
  struct attempt_end {
    login_throttle& throttle;
    const std::string& user;
    const std::string& address;
    ~attempt_end() { throttle.end_attempt(user, address); }
  } ending{m_throttle, user, req.remote_addr};

  auto found = m_store->find_administrator(user);
  if (!found) return storage_failure(res, found.error());
  bool ok = false;
  if (*found) {
    ok = m_hasher.verify((*found)->password_hash, pass);
  } else {
    m_hasher.verify_dummy(pass);  // the same cost, so timing does not tell which names exist
  }
  if (!ok) {
    m_throttle.record_failure(user, req.remote_addr);
    m_log->info("failed login from {}", req.remote_addr);
    return send_error(res, 401, "invalid user name or password");
  }
  m_throttle.record_success(user);

  const auto now = unix_now();
  const auto expires = now + m_config.session_lifetime.count();
  std::string token = random_token();
  std::string csrf = random_token();
  if (auto created =
          m_store->create_session(token_digest(token), (*found)->admin.id, csrf, now, expires);
      !created) {
    return storage_failure(res, created.error());
  }
  // A login replaces the session the browser had, if any.
  if (auto old = cookie_value(req, session_cookie_name); old && !old->empty()) {
    (void)m_store->delete_session(token_digest(*old));
  }
  (void)m_store->purge_expired_sessions(now);

  res.set_header("Set-Cookie", std::string(session_cookie_name) + "=" + token + "; Max-Age=" +
                                   std::to_string(m_config.session_lifetime.count()) +
                                   "; Path=/; Secure; HttpOnly; SameSite=Strict");
  send_json(res, 200,
            json{{"administrator", {{"username", (*found)->admin.username}}},
                 {"csrf_token", csrf},
                 {"expires_at", expires}});
}

void server_app::impl::log_out(const httplib::Request& req, httplib::Response& res) {
  auto token = cookie_value(req, session_cookie_name);
  auto session = current_session(req, res);
  if (!session) return;
  std::string sent = req.get_header_value("X-CSRF-Token");
  if (!equal_in_constant_time(sent, session->csrf_token)) {
    return send_error(res, 403, "missing or wrong CSRF token");
  }
  if (auto deleted = m_store->delete_session(token_digest(*token)); !deleted) {
    return storage_failure(res, deleted.error());
  }
  res.set_header("Set-Cookie", std::string(session_cookie_name) +
                                   "=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
  res.status = 204;
}

void server_app::impl::read_company(const httplib::Request& req, httplib::Response& res) {
  if (!current_session(req, res)) return;
  auto company = m_store->read_company();
  if (!company) return storage_failure(res, company.error());
  if (!*company) return send_error(res, 404, "no company yet");
  json settings = json::parse((*company)->settings_json, nullptr, false);
  if (settings.is_discarded()) settings = json::object();
  send_json(res, 200, json{{"name", (*company)->name}, {"settings", std::move(settings)}});
}

void server_app::impl::static_file(const httplib::Request& req, httplib::Response& res) {
  auto answer = m_site.get(req.path, accepts_brotli(req.get_header_value("Accept-Encoding")),
                           req.get_header_value("If-None-Match"));
  res.set_header("Cache-Control", answer.cache_control);
  if (!answer.etag.empty()) res.set_header("ETag", answer.etag);
  if (answer.vary_encoding) res.set_header("Vary", "Accept-Encoding");
  if (answer.not_modified) {
    res.status = 304;
    return;
  }
  res.status = answer.status;
  if (!answer.content_encoding.empty()) res.set_header("Content-Encoding", answer.content_encoding);
  set_body(res, std::move(answer.body), answer.content_type);
}

result<int> server_app::impl::bind() {
  if (m_config.port == 0) {
    m_port = m_server->bind_to_any_port(m_config.host);
    if (m_port <= 0) {
      return orl::fail(error_kind::io, "cannot listen on " + m_config.host + " (any port)");
    }
  } else {
    if (!m_server->bind_to_port(m_config.host, m_config.port)) {
      return orl::fail(error_kind::io, "cannot listen on " + m_config.host + ":" +
                                           std::to_string(m_config.port) +
                                           " (in use, or not an address of this machine?)");
    }
    m_port = m_config.port;
  }
  return m_port;
}

result<void> server_app::impl::run() {
  {
    std::lock_guard lock(m_run_mutex);
    if (m_stop_requested) return {};
    m_state = run_state::running;
  }
  bool clean = m_server->listen_after_bind();
  bool stopped = false;
  {
    std::lock_guard lock(m_run_mutex);
    m_state = run_state::finished;
    stopped = m_stop_requested;
  }
  m_run_changed.notify_all();
  if (!clean && !stopped) return orl::fail(error_kind::io, "the listener failed");
  return {};
}

void server_app::impl::stop() {
  std::unique_lock lock(m_run_mutex);
  m_stop_requested = true;
  while (m_state == run_state::running) {
    m_server->stop();
    m_run_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

std::string server_app::impl::url() const {
  std::string host =
      m_config.host.find(':') != std::string::npos ? "[" + m_config.host + "]" : m_config.host;
  return "https://" + host + ":" + std::to_string(m_port) + "/";
}

server_app::server_app(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}

server_app::~server_app() {
  if (m_impl) m_impl->stop();
}

result<std::unique_ptr<server_app>> server_app::create(server_config config) {
  if (sodium_init() < 0) return orl::fail(error_kind::engine, "libsodium failed to initialise");
  auto log = std::make_shared<spdlog::logger>("orlendis-server",
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
  log->set_level(spdlog::level::from_str(config.log_level));

  std::error_code ec;
  bool created = fs::create_directories(config.data_dir, ec);
  if (ec) {
    return orl::fail(error_kind::io, "cannot create the data directory " +
                                         config.data_dir.string() + ": " + ec.message());
  }
  // Only a directory made here is narrowed: a directory the user named keeps its mode.
  if (created)
    fs::permissions(config.data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  // The database holds password hashes: readable by its owner only, whatever the directory's mode
  // (SQLite gives its journal files the same mode).
  const fs::path db_file = config.data_dir / "orlendis.db";
  if (int fd = ::open(db_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
    ::close(fd);
  } else {
    return orl::fail(error_kind::io,
                     "cannot open " + db_file.string() + ": " + std::strerror(errno));
  }

  fs::path cert = config.certificate;
  fs::path key = config.private_key;
  fs::path ca;
  if (cert.empty() != key.empty()) {
    return orl::fail(error_kind::invalid_input, "give both a certificate and its key, or neither");
  }
  if (cert.empty()) {
    auto files = ensure_dev_certificate(config.data_dir / "tls");
    if (!files) return orl::unexpected(files.error());
    cert = files->certificate;
    key = files->private_key;
    ca = files->ca_certificate;
    if (files->created)
      log->info("made a development certificate in {}", ca.parent_path().string());
  }

  auto db = store::open(db_file);
  if (!db) return orl::unexpected(db.error());
  auto app = std::make_unique<impl>(std::move(config), std::move(*db), std::move(cert),
                                    std::move(key), std::move(ca), std::move(log));
  if (auto built = app->build_server(); !built) return orl::unexpected(built.error());
  return std::unique_ptr<server_app>(new server_app(std::move(app)));
}

result<int> server_app::bind() {
  return m_impl->bind();
}
result<void> server_app::run() {
  return m_impl->run();
}
void server_app::stop() {
  m_impl->stop();
}
std::string server_app::url() const {
  return m_impl->url();
}
const fs::path& server_app::development_ca() const {
  return m_impl->ca();
}
const fs::path& server_app::database_file() const {
  return m_impl->database_file();
}
int server_app::peak_concurrent_hashes() const {
  return m_impl->peak_hashes();
}

}  // namespace orl::server
