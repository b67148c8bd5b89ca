/*
 * Answers the server's JSON requests for setup, login, sessions and company data. Bodies pass
 * through json_body and string_field before anything is stored, and errors from the store mostly
 * end in storage_failure. Logging in puts a random token in the browser's cookie while the store
 * receives only its digest; current_session repeats that digest to find the row, and guards the
 * operations that need a signed-in user. The CSRF token handed out by log_in and read_session must
 * come back in a header to log out.
 */
#include "api.hpp"

#include <ctime>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <orl/server/json_input.hpp>
#include <orl/server/tokens.hpp>

#include "data_directory.hpp"
#include "http_text.hpp"

namespace orl::server {
namespace {

using json = nlohmann::json;

// These limits count bytes, not characters: 256 bytes hold 256 ASCII letters but only 64 four-byte
// UTF-8 characters. A value of exactly the limit is accepted.
constexpr std::size_t max_username_bytes = 256;
constexpr std::size_t max_company_name_bytes = 256;
constexpr std::size_t max_password_bytes = 4096;

std::int64_t unix_now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string dump(const json& value) {
  // Replacement instead of an exception for text that is not UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

http_response json_answer(int status, const json& body) {
  http_response res;
  res.status = status;
  res.set_header("Content-Type", "application/json");
  res.body = std::make_shared<const std::string>(dump(body));
  return res;
}

// Returns null both for a missing field and for one that is not a string. The pointer refers into
// body, which must outlive it.
const json* string_field(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &*it;
}

// The parsed JSON object of the body, or the refusal to send instead.
std::optional<json> json_body(const http_request& req, std::size_t max_depth,
                              http_response& refusal) {
  // Requiring the JSON media type also keeps cross-site HTML forms out: they cannot send it.
  if (!is_json_content_type(req)) {
    refusal = json_error(415, "expected Content-Type application/json");
    return std::nullopt;
  }
  auto parsed = parse_json_body(req.body, max_depth);
  if (!parsed) {
    // The parser reports excess depth as invalid_input, which becomes 413; other parse errors
    // become 400. With a limit of 16, a body nested 17 deep gets 413.
    bool too_deep = parsed.error().kind == error_kind::invalid_input;
    refusal = json_error(too_deep ? 413 : 400, parsed.error().message);
    return std::nullopt;
  }
  // Text such as [] or 42 is valid JSON and gets this far, but the callers look fields up by name.
  if (!parsed->is_object()) {
    refusal = json_error(400, "the body must be a JSON object");
    return std::nullopt;
  }
  return std::move(*parsed);
}

json status_json(const installation_status& status) {
  return json{{"setup_complete", status.setup_complete},
              {"registration_state", status.registration_state}};
}

}  // namespace

http_response json_error(int status, std::string_view message) {
  return json_answer(status, json{{"error", message}});
}

api_operations::api_operations(const server_config& config, store& db, password_hasher& hasher,
                               login_throttle& throttle, std::shared_ptr<spdlog::logger> log,
                               std::function<void(const std::string&)> on_fatal)
    : m_config(config),
      m_store(db),
      m_hasher(hasher),
      m_throttle(throttle),
      m_log(std::move(log)),
      m_on_fatal(std::move(on_fatal)) {}

// The detailed message goes to the log and the client sees only a general one. The fatal callback
// runs only when the store reports its database file lost; the request still gets its 500.
http_response api_operations::storage_failure(const orl::error& e) {
  m_log->error("{}", e.message);
  if (m_store.lost()) m_on_fatal(e.message);
  return json_error(500, "storage failure");
}

// Sets refusal exactly when it returns nothing, so callers can return it as it is. A missing
// cookie and an unknown or expired session give the same 401, while a store error gives 500.
std::optional<session_row> api_operations::current_session(const http_request& req,
                                                           http_response& refusal) {
  auto token = cookie_value(req, session_cookie_name);
  if (!token || token->empty()) {
    refusal = json_error(401, "not signed in");
    return std::nullopt;
  }
  auto row = m_store.find_session(token_digest(*token), unix_now());
  if (!row) {
    refusal = storage_failure(row.error());
    return std::nullopt;
  }
  // Two layers: the outer result says whether the lookup worked, the inner optional whether a live
  // session exists.
  if (!*row) {
    refusal = json_error(401, "not signed in");
    return std::nullopt;
  }
  return std::move(*row);
}

http_response api_operations::setup_status(const http_request&) {
  auto status = m_store.status();
  if (!status) return storage_failure(status.error());
  return json_answer(200, status_json(*status));
}

http_response api_operations::register_installation(const http_request&) {
  // Registering twice changes nothing, so a client may repeat the request; the state is then read
  // back for the answer.
  if (auto done = m_store.register_installation(); !done) return storage_failure(done.error());
  auto status = m_store.status();
  if (!status) return storage_failure(status.error());
  return json_answer(200, status_json(*status));
}

// Validates the fields, checks the setup state, hashes the password and only then writes, so a
// refused request costs no hash unless the state changes meanwhile.
http_response api_operations::create_administrator(const http_request& req) {
  http_response refusal;
  auto body = json_body(req, m_config.max_json_depth, refusal);
  if (!body) return refusal;
  const json* company_name = string_field(*body, "company_name");
  const json* username = string_field(*body, "username");
  const json* password = string_field(*body, "password");
  auto settings = body->find("company_settings");
  if (!company_name || !username || !password) {
    return json_error(400, "company_name, username and password must be strings");
  }
  if (settings == body->end() || !settings->is_object()) {
    return json_error(400, "company_settings must be an object");
  }
  // These references point into body, which lives to the end of the method.
  const auto& name = company_name->get_ref<const std::string&>();
  const auto& user = username->get_ref<const std::string&>();
  const auto& pass = password->get_ref<const std::string&>();
  if (name.empty() || user.empty() || pass.empty()) {
    return json_error(400, "company_name, username and password must not be empty");
  }
  if (name.size() > max_company_name_bytes || user.size() > max_username_bytes ||
      pass.size() > max_password_bytes) {
    return json_error(400, "a field is too long");
  }

  // Cheap refusals before the expensive hash; the transaction below checks again.
  auto status = m_store.status();
  if (!status) return storage_failure(status.error());
  if (status->setup_complete) return json_error(409, "setup is already complete");
  if (status->registration_state != "registered") {
    return json_error(409, "the installation is not registered");
  }

  auto hash = m_hasher.hash(pass);  // outside any database transaction
  if (!hash) {
    m_log->error("{}", hash.error().message);
    return json_error(503, "busy, try again");
  }
  auto outcome = m_store.complete_setup(name, dump(*settings), user, *hash);
  if (!outcome) return storage_failure(outcome.error());
  // Two requests can both pass the status check and hash at the same time. The transaction lets
  // one create the company, and the other gets 409 here.
  switch (*outcome) {
    case setup_outcome::already_complete:
      return json_error(409, "setup is already complete");
    case setup_outcome::not_registered:
      return json_error(409, "the installation is not registered");
    case setup_outcome::created:
      break;
  }
  // A failed marker is only a warning, because the company and administrator are already stored
  // and a repeated request would get 409.
  if (auto marked = write_setup_marker(m_config.data_dir); !marked) {
    m_log->warn("{}", marked.error().message);
  }
  m_log->info("setup complete: company and administrator created");
  return json_answer(201, json{{"administrator", {{"username", user}}}});
}

http_response api_operations::read_session(const http_request& req) {
  http_response refusal;
  auto session = current_session(req, refusal);
  if (!session) return refusal;
  const auto& s = *session;
  return json_answer(200, json{{"administrator", {{"username", s.admin.username}}},
                               {"csrf_token", s.csrf_token},
                               {"expires_at", s.expires_at}});
}

// The order is body checks, throttle, lookup, password hash, then session. The throttle comes
// before the hash so that refused attempts do not spend its time and memory.
http_response api_operations::log_in(const http_request& req) {
  http_response refusal;
  auto body = json_body(req, m_config.max_json_depth, refusal);
  if (!body) return refusal;
  const json* username = string_field(*body, "username");
  const json* password = string_field(*body, "password");
  if (!username || !password) return json_error(400, "username and password must be strings");
  const auto& user = username->get_ref<const std::string&>();
  const auto& pass = password->get_ref<const std::string&>();
  if (user.empty() || pass.empty()) {
    return json_error(400, "username and password must not be empty");
  }
  if (user.size() > max_username_bytes || pass.size() > max_password_bytes) {
    return json_error(400, "a field is too long");
  }

  const std::string& address = req.remote_address;
  // A zero wait also counts this login as under way, so it must be ended later. A refused one was
  // not counted, which is why returning here before the guard exists is right.
  if (auto wait = m_throttle.begin_attempt(user, address); wait.count() > 0) {
    auto res = json_error(429, "too many failed logins, try again later");
    res.set_header("Retry-After", std::to_string(wait.count()));
    return res;
  }
  // Ends the counted attempt on every return below, storage failures included. It holds references
  // to user and address, which are declared earlier and so outlive it.
  struct attempt_end {
    login_throttle& throttle;
    const std::string& user;
    const std::string& address;
    ~attempt_end() { throttle.end_attempt(user, address); }
  } ending{m_throttle, user, address};

  auto found = m_store.find_administrator(user);
  if (!found) return storage_failure(found.error());
  bool ok = false;
  if (*found) {
    ok = m_hasher.verify((*found)->password_hash, pass);
  } else {
    m_hasher.verify_dummy(pass);  // the same cost, so timing does not tell which names exist
  }
  if (!ok) {
    // Recorded before the guard's destructor ends the attempt, so there is no moment when this
    // guess counts neither as under way nor as failed.
    m_throttle.record_failure(user, address);
    m_log->info("failed login from {}", address);
    return json_error(401, "invalid user name or password");
  }
  m_throttle.record_success(user);

  const auto now = unix_now();
  // Both terms are in seconds: with the default seven days, a login at 1000 expires at 605800. The
  // cookie's Max-Age uses the same lifetime.
  const auto expires = now + m_config.session_lifetime.count();
  std::string token = random_token();
  std::string csrf = random_token();
  // The new session is stored before the old one is deleted, so if this fails the browser's
  // earlier session keeps working.
  if (auto created =
          m_store.create_session(token_digest(token), (*found)->admin.id, csrf, now, expires);
      !created) {
    return storage_failure(created.error());
  }
  // A login replaces the session the browser had, if any.
  if (auto old = cookie_value(req, session_cookie_name); old && !old->empty()) {
    (void)m_store.delete_session(token_digest(*old));
  }
  (void)m_store.purge_expired_sessions(now);

  auto res = json_answer(200, json{{"administrator", {{"username", (*found)->admin.username}}},
                                   {"csrf_token", csrf},
                                   {"expires_at", expires}});
  // Browsers accept a cookie with the __Host- prefix only with Secure, Path=/ and no Domain.
  // HttpOnly hides the token from scripts, so the CSRF token travels in the body instead.
  res.set_header("Set-Cookie", std::string(session_cookie_name) + "=" + token + "; Max-Age=" +
                                   std::to_string(m_config.session_lifetime.count()) +
                                   "; Path=/; Secure; HttpOnly; SameSite=Strict");
  return res;
}

http_response api_operations::log_out(const http_request& req) {
  // Read here as well because the session row does not contain the token. Dereferencing it below
  // is valid, since current_session succeeds only with a non-empty cookie.
  auto token = cookie_value(req, session_cookie_name);
  http_response refusal;
  auto session = current_session(req, refusal);
  if (!session) return refusal;
  // Checked before the deletion, so a request with a wrong token leaves the session intact.
  if (!equal_in_constant_time(req.header("X-CSRF-Token"), session->csrf_token)) {
    return json_error(403, "missing or wrong CSRF token");
  }
  // Only a storage error counts as failure; if a parallel request has already removed the session,
  // the answer is still 204.
  if (auto deleted = m_store.delete_session(token_digest(*token)); !deleted) {
    return storage_failure(deleted.error());
  }
  http_response res;
  res.status = 204;
  // Max-Age=0 makes the browser drop the cookie. The name and path must match those set at login,
  // and the prefix still demands Secure.
  res.set_header("Set-Cookie", std::string(session_cookie_name) +
                                   "=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
  return res;
}

http_response api_operations::read_company(const http_request& req) {
  http_response refusal;
  if (!current_session(req, refusal)) return refusal;
  auto company = m_store.read_company();
  if (!company) return storage_failure(company.error());
  if (!*company) return json_error(404, "no company yet");
  // Settings are stored as text. Should that text not parse, the client gets an empty object
  // instead of an error, so "settings" is present either way.
  json settings = json::parse((*company)->settings_json, nullptr, false);
  if (settings.is_discarded()) settings = json::object();
  return json_answer(200, json{{"name", (*company)->name}, {"settings", std::move(settings)}});
}

}  // namespace orl::server
