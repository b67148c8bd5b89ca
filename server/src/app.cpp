/*
 * Assembles the server from its parts and controls its life from start to stop. server_app::create
 * prepares the data directory, the TLS files and the database, in that order, then builds the impl
 * object, which owns the store, hasher, throttle, site, API, router and transport. The public
 * methods only forward to impl. A request reaches the router from the HTTP server, and the API
 * works on the shared store, hasher and throttle. Losing the database travels back through the
 * callback to fatal, which stops the transport, and run then returns the reason.
 */
#include <orl/server/app.hpp>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include <orl/server/dev_certificate.hpp>
#include <orl/server/static_files.hpp>
#include <orl/server/store.hpp>

#include "api.hpp"
#include "data_directory.hpp"
#include "http_server.hpp"
#include "log_sink.hpp"
#include "router.hpp"

namespace orl::server {
namespace {

namespace fs = std::filesystem;

// The TLS handshake and the request share one configured timeout. Connection limits of zero or
// below become 1, so a misconfigured server still accepts somebody.
transport_limits limits_of(const server_config& c) {
  transport_limits l;
  l.max_body_bytes = c.max_body_bytes;
  l.max_connections = std::max(1, c.max_connections);
  l.max_connections_per_address = std::max(1, c.max_connections_per_address);
  l.handshake_timeout = c.request_timeout;
  l.request_timeout = c.request_timeout;
  l.idle_timeout = c.idle_timeout;
  return l;
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown, and the clamp turns that into 2; 4
// cores give 4 threads and 64 give 8.
int default_network_threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

// Construction is in two steps: the constructor wires the parts, and start_transport makes
// m_server. bind, run, stop and fatal dereference m_server unchecked, so start_transport must have
// succeeded before them.
class server_app::impl {
 public:
  impl(server_config config, std::unique_ptr<store> db, fs::path ca,
       std::shared_ptr<spdlog::logger> log)
      : m_config(std::move(config)),
        m_store(std::move(db)),
        m_hasher(m_config.cost, m_config.max_concurrent_hashes),
        m_throttle(m_config.throttle),
        m_site(m_config.web_root),
        m_ca(std::move(ca)),
        m_database_file(m_config.data_dir / database_file_name),
        m_log(std::move(log)),
        m_api(m_config, *m_store, m_hasher, m_throttle, m_log,
              [this](const std::string& why) { fatal(why); }),
        m_router(m_api, m_site, m_log) {}

  result<void> start_transport(const fs::path& cert, const fs::path& key) {
    http_server::options opts;
    opts.certificate = cert;
    opts.private_key = key;
    opts.threads = std::max(1, m_config.threads);
    // Logins queue on the hash cap inside this pool; a few more threads than hashes keep the
    // refusals (429, bad input) of other logins moving meanwhile.
    opts.blocking_threads = std::max(4, 2 * m_config.max_concurrent_hashes);
    opts.limits = limits_of(m_config);
    auto server = http_server::create(std::move(opts), m_router);
    if (!server) return orl::unexpected(server.error());
    m_server = std::move(*server);
    return {};
  }

  // The stronger of the configured cost and every stored hash's, for unknown user names.
  result<void> match_dummy_cost() {
    // Each stored hash can only raise the dummy cost, so the order of the rows does not matter. A
    // read failure aborts the start.
    auto hashes = m_store->password_hashes();
    if (!hashes) return orl::unexpected(hashes.error());
    for (const auto& h : *hashes)
      m_hasher.raise_dummy_cost(h);
    return {};
  }

  // Keeps the port that the transport reports, because url() prints it; before a successful bind
  // the URL would show port 0.
  result<int> bind() {
    auto port = m_server->bind(m_config.host, m_config.port);
    if (port) m_port = *port;
    return port;
  }

  // The transport's run returns nothing itself, so the reason for ending is asked for afterwards;
  // an empty one means an ordinary stop.
  result<void> run() {
    m_server->run();
    if (auto why = m_server->failure(); !why.empty()) return orl::fail(error_kind::io, why);
    return {};
  }

  void stop() { m_server->stop(); }

  std::string url() const {
    std::string host =
        m_config.host.find(':') != std::string::npos ? "[" + m_config.host + "]" : m_config.host;
    return "https://" + host + ":" + std::to_string(m_port) + "/";
  }

  const fs::path& ca() const { return m_ca; }
  const fs::path& database_file() const { return m_database_file; }
  int peak_hashes() const { return m_hasher.peak_concurrency(); }
  password_cost dummy_cost() const { return m_hasher.dummy_cost(); }

 private:
  // Several requests may find the database gone at the same time; the exchange lets only the first
  // one log and stop the server.
  void fatal(const std::string& why) {
    if (m_fatal.exchange(true)) return;
    m_log->critical("{}", why);
    m_server->stop_with_error(why);
  }

  // The declaration order matters. Members are initialised from the top, and the later ones take
  // references to the earlier ones; destruction runs backwards, so the transport goes before the
  // router, API and store it depends on.
  server_config m_config;
  std::unique_ptr<store> m_store;
  password_hasher m_hasher;
  login_throttle m_throttle;
  static_site m_site;
  fs::path m_ca;
  fs::path m_database_file;
  std::shared_ptr<spdlog::logger> m_log;
  api_operations m_api;
  site_router m_router;
  std::unique_ptr<http_server> m_server;
  std::atomic<bool> m_fatal{false};
  int m_port = 0;
};

server_app::server_app(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}

server_app::~server_app() {
  if (m_impl) m_impl->stop();
}

result<std::unique_ptr<server_app>> server_app::create(server_config config) {
  // A repeated initialisation returns 1, which is fine; only a negative result is a failure.
  if (sodium_init() < 0) return orl::fail(error_kind::engine, "libsodium failed to initialise");
  auto log =
      std::make_shared<spdlog::logger>("orlendis-server", std::make_shared<buffered_stderr_sink>());
  log->set_level(spdlog::level::from_str(config.log_level));

  // Has to come before the development CA is made below, since a CA beside an empty database
  // counts as a sign of a lost one.
  if (auto fresh = check_fresh_database(config.data_dir, config.reset); !fresh) {
    return orl::unexpected(fresh.error());
  }
  // Whatever this start makes is removed again if it fails.
  start_files made(config.data_dir);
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
  const fs::path db_file = config.data_dir / database_file_name;
  // Without O_TRUNC an existing database keeps its content, and the mode applies only when the
  // file is created here.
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
  // With a certificate of the user's own, ca stays empty, and so does development_ca().
  if (cert.empty()) {
    auto files = ensure_dev_certificate(config.data_dir / "tls");
    if (!files) return orl::unexpected(files.error());
    cert = files->certificate;
    key = files->private_key;
    ca = files->ca_certificate;
    if (!files->ca_replaced.empty()) {
      log->warn(
          "the development CA {} could not be used ({}) and was replaced by a new one: "
          "clients that trusted the old CA refuse this server until they trust the new "
          "one",
          ca.string(), files->ca_replaced);
    } else if (files->created) {
      log->info("made a development certificate in {}", ca.parent_path().string());
    }
  } else if (auto problem = certificate_validity_problem(cert)) {
    log->warn("the certificate {} is {}: clients will refuse it", cert.string(), *problem);
  }

  auto db = store::open(db_file);
  if (!db) return orl::unexpected(db.error());
  auto status = (*db)->status();
  if (!status) return orl::unexpected(status.error());
  // Repeated on each start, so a completed installation whose marker is missing gets it back.
  if (status->setup_complete) {
    if (auto marked = write_setup_marker(config.data_dir); !marked) {
      return orl::unexpected(marked.error());
    }
  }
  // config is moved away here, which is why cert and key were copied out earlier. If a later step
  // fails, app is destroyed before made, so the database is closed before its new files are
  // removed.
  auto app = std::make_unique<impl>(std::move(config), std::move(*db), std::move(ca), log);
  // Runs while nothing is served yet, as raise_dummy_cost requires.
  if (auto matched = app->match_dummy_cost(); !matched) return orl::unexpected(matched.error());
  if (auto started = app->start_transport(cert, key); !started) {
    return orl::unexpected(started.error());
  }
  // Only after the last step that can report an error; an earlier return lets the destructor
  // remove the new files.
  made.keep();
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
password_cost server_app::dummy_password_cost() const {
  return m_impl->dummy_cost();
}

}  // namespace orl::server
