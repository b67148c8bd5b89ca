// orlendis-server: the reference server for the Orlendis web client.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include <orl/server/app.hpp>

namespace {

namespace fs = std::filesystem;

// Tries XDG_DATA_HOME, then HOME, and last a directory relative to the working directory, which
// then depends on where the server is started. An empty variable counts as unset.
fs::path default_data_dir() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // XDG Base Directory: a relative XDG_DATA_HOME is invalid and ignored.
  if (data_home && *data_home && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / "orlendis-server";
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "orlendis-server";
  return fs::path(".orlendis-server");
}

// Splits HOST:PORT, with [v6]:PORT for IPv6 addresses.
bool parse_listen(const std::string& text, std::string& host, int& port) {
  std::string port_text;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // For "[::1]:8443" the bracket closes at index 4, the host is the 3 characters from index 1,
    // and the port starts at index 6. The size test comes first so that text[close + 1] is within
    // the string.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // A second colon without brackets is refused, since "::1:80" could be an address alone or an
    // address with a port.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  // At most five digits means stoi sees no more than 99999, so it cannot throw for overflow.
  if (host.empty() || port_text.empty() || port_text.size() > 5) return false;
  for (char c : port_text) {
    // stoi alone would accept a sign, leading spaces or trailing text, such as "+80" or "80x".
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(port_text);
  // Port 0 passes. The host and port may already have been written when this returns false, so a
  // caller must not use them then.
  return port <= 65535;
}

double seconds(std::chrono::milliseconds d) {
  return std::chrono::duration<double>(d).count();
}

std::chrono::milliseconds from_seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// Returns the exit status, so that main can report and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "orlendis-server: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "The reference Orlendis server: serves the web client and its /api/v1/ interface over "
      "HTTPS, with its state in an SQLite database.\n"
      "On start it prints \"development CA: PATH\" (when it made or reused its own certificate) "
      "and then \"listening on https://HOST:PORT/\" on standard output. The access log and "
      "diagnostics go to standard error. SIGINT or SIGTERM stops it.",
      "orlendis-server"};
  // The defaults are the configuration's own; the command line only overrides them.
  orl::server::server_config config;
  // These two are set before the option variables below are filled from config, because
  // capture_default_str takes the help text from what a variable holds at that moment.
  config.data_dir = default_data_dir();
  config.web_root = ORL_DEFAULT_WEB_ROOT;
  // Options whose type differs from the config field are parsed into locals and converted after
  // parsing; the others are bound to config directly.
  std::string listen = config.host + ":" + std::to_string(config.port);
  std::string data_dir = config.data_dir.string();
  std::string cert;
  std::string key;
  std::string web_root = config.web_root.string();
  std::string password_cost;
  double request_timeout = seconds(config.request_timeout);
  double idle_timeout = seconds(config.idle_timeout);
  cli.add_option("--listen", listen,
                 "HOST:PORT to listen on ([v6]:PORT for IPv6); port 0 picks "
                 "a free port")
      ->capture_default_str();
  cli.add_option("--data", data_dir, "directory for the database and the generated certificate")
      ->capture_default_str();
  auto* cert_opt = cli.add_option("--cert", cert,
                                  "PEM certificate (chain) to serve; default: a development "
                                  "certificate made in the data directory")
                       ->check(CLI::ExistingFile);
  auto* key_opt =
      cli.add_option("--key", key, "PEM private key of --cert")->check(CLI::ExistingFile);
  // Each option needs the other, so a certificate without its key, or a key without its
  // certificate, is refused while parsing.
  cert_opt->needs(key_opt);
  key_opt->needs(cert_opt);
  cli.add_option("--web-root", web_root, "directory holding the built web client (index.html)")
      ->capture_default_str();
  cli.add_option("--log-level", config.log_level,
                 "trace, debug, info, warn, error, critical or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();
  // password_cost starts empty to show that the option was not given, so the default shown in the
  // help is set by hand and does not change config.cost.
  cli.add_option("--password-cost", password_cost,
                 "argon2id cost: interactive (production) or min (tests only, insecure)")
      ->check(CLI::IsMember({"interactive", "min"}))
      ->default_str("interactive");
  cli.add_option("--threads", config.threads,
                 "network threads; default: one per core, 2 to 8 (connections are served "
                 "asynchronously; password hashes run on a separate pool)")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  cli.add_option("--max-connections", config.max_connections,
                 "open connections at most; when full, a connection of the address holding the "
                 "most (one still in its TLS handshake or request head, or else the longest "
                 "idle) is closed to make room for a new one")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  cli.add_option("--max-connections-per-address", config.max_connections_per_address,
                 "open connections from one client address (IPv6: one /64) at most")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  cli.add_option("--request-timeout", request_timeout,
                 "seconds a client has for the TLS handshake, for a whole request head, and "
                 "again for its body")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  cli.add_option("--idle-timeout", idle_timeout,
                 "seconds a keep-alive connection may wait for its next request")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  cli.add_flag("--reset", config.reset,
               "start with a new, empty database although the data directory shows that one "
               "existed (a development CA or a completed setup, but no orlendis.db); without "
               "it the server refuses to start then");
  // This macro returns from main by itself, both for --help and for a bad command line, so nothing
  // below runs then.
  CLI11_PARSE(cli, argc, argv);

  if (!parse_listen(listen, config.host, config.port)) {
    return fail("--listen wants HOST:PORT, not \"" + listen + "\"");
  }
  config.data_dir = data_dir;
  config.certificate = cert;
  config.private_key = key;
  config.web_root = web_root;
  config.request_timeout = from_seconds(request_timeout);
  config.idle_timeout = from_seconds(idle_timeout);
  // Left alone unless the option was given. The result is dereferenced without a test, so each
  // name in the IsMember list above must be one that parse_password_cost accepts.
  if (!password_cost.empty()) config.cost = *orl::server::parse_password_cost(password_cost);
  // A missing client is only a warning, and startup goes on.
  if (!fs::is_regular_file(config.web_root / "index.html")) {
    std::cerr << "orlendis-server: warning: no index.html in " << config.web_root.string()
              << " (build the web client with `make web`, or pass --web-root)\n";
  }

  // Signals are taken by one thread with sigwait, so they never interrupt a worker; the mask must
  // be set before any thread starts to be inherited by all of them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // our own wake-up when the server ends by itself
  // Blocking also matters for sigwait, which needs its signals blocked in the calling thread;
  // unblocked, SIGTERM would end the process by its default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A peer that closes its connection mid-answer must cost an error code, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit (ulimit -f) a write past it must fail with EFBIG like a full disk, so
  // that the error is reported and a failed first start removes what it made.
  ::signal(SIGXFSZ, SIG_IGN);

  // Created only after the signal setup above, so any thread it starts inherits the mask.
  auto app = orl::server::server_app::create(config);
  if (!app) return fail(app.error().message);
  // Bound before anything is printed, so that a port that cannot be had ends the program without a
  // "listening" line.
  auto port = (*app)->bind();
  if (!port) return fail(port.error().message);

  if (!(*app)->development_ca().empty()) {
    const auto ca = (*app)->development_ca().string();
    // The path goes to standard output for a program to read, while the advice for people goes to
    // standard error and stays out of its way.
    std::cout << "development CA: " << ca << "\n";
    std::cerr << "To trust it: Chromium-based browsers: certutil -d sql:$HOME/.pki/nssdb -A -t "
                 "C,, -n orlendis-dev -i "
              << ca << "\n  system-wide (Debian): sudo cp " << ca
              << " /usr/local/share/ca-certificates/orlendis-dev.crt && sudo "
                 "update-ca-certificates\n  curl: curl --cacert "
              << ca << " " << (*app)->url() << "\n";
  }
  // endl flushes, which also pushes out the CA line above. Into a pipe, both could otherwise sit
  // in the buffer for as long as run() blocks.
  std::cout << "listening on " << (*app)->url() << std::endl;

  // Written by the waiter thread and read here only after join(), which orders the two accesses,
  // so no atomic is needed.
  int received = 0;
  std::thread waiter([&] {
    // Sleeps until one of the three signals is pending, then asks the server to stop, which lets
    // run() on the main thread return.
    sigwait(&signals, &received);
    (*app)->stop();
  });
  auto ran = (*app)->run();
  // Needed when run() ends without a signal, as the waiter would otherwise sleep on and join()
  // would never return. If it has already taken SIGINT or SIGTERM, this signal stays blocked and
  // has no effect.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  // An error from run() decides the exit status even if a stop signal came too.
  if (!ran) return fail(ran.error().message);
  // After our own SIGUSR1 nothing is printed, as nobody asked for the stop.
  if (received == SIGINT || received == SIGTERM) std::cerr << "orlendis-server: stopped\n";
  return 0;
}
