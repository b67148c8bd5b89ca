// The seven operations over real HTTPS against an in-process server with a real database.

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace orl::server::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// GoogleTest builds a new fixture object for each test, so every test gets its own temporary
// directory, an unregistered installation and one running server with a matching client. Tests
// that need other limits call start again with a changed config, which replaces the server but
// keeps the data directory, so whatever was stored so far is still there.
class api : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web files are in place before the first server is started on that folder.
    write_web_root(web());
    start();
  }

  fs::path web() const { return m_dir.path() / "web"; }
  fs::path data() const { return m_dir.path() / "data"; }
  server_config config() const { return test_config(data(), web()); }

  void start() { start(config()); }
  // Both resets come before the new server is made. Assigning make_unique directly would build the
  // new server while the old one still had the same data directory open. The client goes first
  // because it belongs to the server about to be destroyed.
  void start(server_config c) {
    m_client.reset();
    m_server.reset();
    m_server = std::make_unique<running_server>(std::move(c));
    m_client = m_server->client();
  }

  https_client& c() { return *m_client; }

  // The answer is returned as it came, refusals included. Tests that expect a session take the
  // cookie out with session_cookie and send it back through with_cookie. Building the body with
  // json escapes quotes and spaces in names and passwords correctly.
  http_result log_in(const std::string& user, const std::string& password) {
    return c().Post("/api/v1/auth/session", json{{"username", user}, {"password", password}}.dump(),
                    "application/json");
  }

  // ASSERT macros return without a value and so cannot be used in a function that returns json;
  // EXPECT plus an early return does the same job. After a transport failure the result is a null
  // json, which equals none of the objects the callers compare with, so the calling test fails
  // too.
  json status() {
    auto r = c().Get("/api/v1/setup/status");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body);
  }

  // Members are destroyed in reverse order: client, server, then directory. Keep the directory
  // first, or it would be removed while the server still uses the files in it.
  temp_dir m_dir;
  std::unique_ptr<running_server> m_server;
  std::unique_ptr<https_client> m_client;
};

header_list with_cookie(const std::string& cookie) {
  return {{"Cookie", cookie}};
}

TEST_F(api, fresh_installation_is_unregistered_and_has_no_session) {
  // The extra parentheses around the expected json are needed: the preprocessor would otherwise
  // split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(status(), (json{{"setup_complete", false}, {"registration_state", "unregistered"}}));
  auto session = c().Get("/api/v1/auth/session");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 401);
  EXPECT_TRUE(json::parse(session->body).at("error").is_string());
  auto company = c().Get("/api/v1/company");
  ASSERT_TRUE(company);
  EXPECT_EQ(company->status, 401);
  // Nobody can log in before setup.
  auto r = log_in("admin", "secret");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(api, registration_is_idempotent) {
  // The second pass posts to an installation that is already registered and must get the same 200,
  // not a conflict.
  for (int i = 0; i < 2; ++i) {
    auto r = c().Post("/api/v1/setup/registration");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(status(), (json{{"setup_complete", false}, {"registration_state", "registered"}}));
}

TEST_F(api, cross_site_writes_are_refused) {
  auto cross = c().Post("/api/v1/setup/registration", {{"Sec-Fetch-Site", "cross-site"}}, "", "");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  // The status code alone would not prove that nothing was written; the state must still be
  // unregistered after the 403.
  EXPECT_EQ(status(), (json{{"setup_complete", false}, {"registration_state", "unregistered"}}));
  // Reads stay open, and the client's own requests are same-origin.
  auto read = c().Get("/api/v1/setup/status", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  auto same = c().Post("/api/v1/setup/registration", {{"Sec-Fetch-Site", "same-origin"}}, "", "");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200);
}

TEST_F(api, administrator_needs_registration_first) {
  // The body is complete and valid, so the missing registration is the one thing left to cause the
  // 409.
  auto r =
      c().Post("/api/v1/setup/administrator",
               R"({"company_name":"Acme","company_settings":{},"username":"a","password":"p"})",
               "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(status(), (json{{"setup_complete", false}, {"registration_state", "unregistered"}}));
}

TEST_F(api, setup_completes_once_and_a_second_attempt_changes_nothing) {
  complete_setup(c());
  EXPECT_EQ(status(), (json{{"setup_complete", true}, {"registration_state", "registered"}}));
  // Company name, settings and user all differ from what complete_setup stored, so a partial
  // overwrite of one of them would show in the checks that follow.
  auto again = c().Post(
      "/api/v1/setup/administrator",
      R"({"company_name":"Other","company_settings":{"x":1},"username":"intruder","password":"p"})",
      "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(json::parse(again->body).at("error"), "setup is already complete");
  // Registration stays idempotent even after setup is complete: it answers 200 and not 409.
  auto reg = c().Post("/api/v1/setup/registration");
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->status, 200);

  // The refused request must not have left its user behind, and the first administrator must still
  // be able to log in.
  auto intruder = log_in("intruder", "p");
  ASSERT_TRUE(intruder);
  EXPECT_EQ(intruder->status, 401);
  auto admin = log_in("admin", "secret");
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->status, 200);
  // Dereferencing the optional cookie relies on the ASSERT for status 200 just above. The expected
  // name and theme are those complete_setup stores when it is called without settings.
  auto company = c().Get("/api/v1/company", with_cookie(*session_cookie(admin)));
  ASSERT_TRUE(company);
  EXPECT_EQ(json::parse(company->body),
            (json{{"name", "Acme"}, {"settings", {{"theme", "dark"}}}}));
}

TEST_F(api, concurrent_setups_create_exactly_one_administrator) {
  // Registration is done once up front, because without it all the attempts would get 409 and none
  // could win.
  auto reg = c().Post("/api/v1/setup/registration");
  ASSERT_TRUE(reg);
  constexpr int attempts = 8;
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < attempts; ++i) {
    // The loop counter is captured by value, since it changes while the threads run; the rest is
    // shared by reference and outlives them because they are joined below. Each thread uses its
    // own client instead of sharing the fixture's.
    threads.emplace_back([&, i] {
      auto client = m_server->client();
      auto r = client->Post("/api/v1/setup/administrator",
                            json{{"company_name", "C" + std::to_string(i)},
                                 {"company_settings", json::object()},
                                 {"username", "u" + std::to_string(i)},
                                 {"password", "p"}}
                                .dump(),
                            "application/json");
      if (r && r->status == 201) ++created;
      if (r && r->status == 409) ++refused;
    });
  }
  for (auto& t : threads)
    t.join();
  // Both counts are needed. With eight attempts the result must be one 201 and seven 409s; a
  // dropped request or a 500 raises neither counter and so fails the second check.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), attempts - 1);
}

TEST_F(api, login_sets_a_hardened_cookie_and_answers_the_session_record) {
  complete_setup(c());
  auto r = log_in("admin", "secret");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  std::string set_cookie = r->get_header_value("Set-Cookie");
  // rfind with position 0 can match only at the start, so this is a prefix test: the cookie name
  // must open the header. The expected lifetime below, 604800 seconds, is 7 * 24 * 3600, or seven
  // days.
  EXPECT_EQ(set_cookie.rfind(std::string(session_cookie_name) + "=", 0), 0u) << set_cookie;
  for (const char* attribute :
       {"; HttpOnly", "; Secure", "; SameSite=Strict", "; Path=/", "; Max-Age=604800"}) {
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute << " in " << set_cookie;
  }
  // Without a Domain attribute a browser returns the cookie to the exact host that set it and not
  // to its subdomains.
  EXPECT_EQ(set_cookie.find("Domain"), std::string::npos);
  json record = json::parse(r->body);
  EXPECT_EQ(record.at("administrator").at("username"), "admin");
  std::string csrf = record.at("csrf_token");
  EXPECT_GE(csrf.size(), 32u);
  // The password used for this login must not be echoed anywhere in the answer.
  EXPECT_EQ(r->body.find("secret"), std::string::npos);

  auto session = c().Get("/api/v1/auth/session", with_cookie(*session_cookie(r)));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->status, 200);
  // Reading the session gives back the token issued at login, not a new one, so a page that
  // reloads can go on using it.
  EXPECT_EQ(json::parse(session->body).at("csrf_token"), csrf);
  EXPECT_EQ(json::parse(session->body).at("administrator").at("username"), "admin");
  EXPECT_EQ(session->get_header_value("Cache-Control"), "no-store");
}

TEST_F(api, every_login_gets_its_own_session_and_csrf_token) {
  complete_setup(c());
  auto first = log_in("admin", "secret");
  auto second = log_in("admin", "secret");
  // Both answers are checked before their cookies are dereferenced and their bodies parsed.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*session_cookie(first), *session_cookie(second));
  EXPECT_NE(json::parse(first->body).at("csrf_token"), json::parse(second->body).at("csrf_token"));
  // Both stay valid: two browsers may be signed in at once.
  for (auto* r : {&first, &second}) {
    auto s = c().Get("/api/v1/auth/session", with_cookie(*session_cookie(*r)));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, 200);
  }
}

TEST_F(api, names_and_passwords_are_compared_exactly) {
  auto reg = c().Post("/api/v1/setup/registration");
  ASSERT_TRUE(reg);
  auto admin = c().Post("/api/v1/setup/administrator",
                        json{{"company_name", " Acme "},
                             {"company_settings", json::object()},
                             {"username", "  Ana  "},
                             {"password", " p w "}}
                            .dump(),
                        "application/json");
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->status, 201);
  // Each refused row differs from the stored credentials in one respect, so a failure names the
  // exact normalisation that crept in. The refused rows are real failed logins, two for the stored
  // name and four for the address, and further rows would add to what the throttle counts before
  // the last login.
  struct row {
    const char* user;
    const char* password;
    int status;
    const char* reason;
  };
  const row rows[] = {
      {"  Ana  ", " p w ", 200, "exactly as created"},
      {"Ana", " p w ", 401, "user name trimmed"},
      {"  ana  ", " p w ", 401, "user name in another case"},
      {"  Ana  ", "p w", 401, "password trimmed"},
      {"  Ana  ", " P W ", 401, "password in another case"},
  };
  for (const auto& row : rows) {
    auto r = log_in(row.user, row.password);
    ASSERT_TRUE(r) << row.reason;
    EXPECT_EQ(r->status, row.status) << row.reason;
    // A cookie must be present exactly when the login succeeded; a 401 that still set one fails
    // here.
    EXPECT_EQ(session_cookie(r).has_value(), row.status == 200) << row.reason;
  }
  auto ok = log_in("  Ana  ", " p w ");
  auto company = c().Get("/api/v1/company", with_cookie(*session_cookie(ok)));
  ASSERT_TRUE(company);
  EXPECT_EQ(json::parse(company->body).at("name"), " Acme ");
  EXPECT_EQ(json::parse(ok->body).at("administrator").at("username"), "  Ana  ");
}

TEST_F(api, logout_requires_the_matching_csrf_token) {
  complete_setup(c());
  auto r = log_in("admin", "secret");
  auto other = log_in("admin", "secret");
  ASSERT_TRUE(r && other);
  std::string cookie = *session_cookie(r);
  std::string csrf = json::parse(r->body).at("csrf_token");
  std::string other_csrf = json::parse(other->body).at("csrf_token");

  // An absent token means the header is not sent at all, which is a different case from sending it
  // with an empty value.
  struct row {
    std::optional<std::string> token;
    const char* reason;
  };
  // The last two rows catch a comparison that stops at the shorter of the two strings: a prefix
  // and an extension of the right token would both pass it.
  const row refused[] = {
      {std::nullopt, "no header"},
      {"", "empty header"},
      {other_csrf, "the token of another session"},
      {csrf.substr(0, csrf.size() - 1), "a prefix of the token"},
      {csrf + "x", "the token with more after it"},
  };
  for (const auto& row : refused) {
    header_list h = with_cookie(cookie);
    if (row.token) h.emplace_back("X-CSRF-Token", *row.token);
    auto out = c().Delete("/api/v1/auth/session", h);
    ASSERT_TRUE(out) << row.reason;
    EXPECT_EQ(out->status, 403) << row.reason;
    // The session is read again after each refusal, so a logout that answers 403 but deletes the
    // session anyway is caught at the row that caused it.
    auto still = c().Get("/api/v1/auth/session", with_cookie(cookie));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200) << "session must survive a refused logout: " << row.reason;
  }

  header_list h = with_cookie(cookie);
  h.emplace_back("X-CSRF-Token", csrf);
  auto out = c().Delete("/api/v1/auth/session", h);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  std::string cleared = out->get_header_value("Set-Cookie");
  // A cookie is removed by setting it again with Max-Age=0, which tells the browser to drop it at
  // once.
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;

  auto gone = c().Get("/api/v1/auth/session", with_cookie(cookie));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 401);
  auto company = c().Get("/api/v1/company", with_cookie(cookie));
  ASSERT_TRUE(company);
  EXPECT_EQ(company->status, 401);
  // The same headers that worked a moment ago now give 401 and not 403: with the session gone
  // there is no token left to match against.
  auto twice = c().Delete("/api/v1/auth/session", h);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 401);
  // The other session is untouched.
  auto kept = c().Get("/api/v1/auth/session", with_cookie(*session_cookie(other)));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200);
}

TEST_F(api, unknown_or_forged_cookies_are_not_sessions) {
  complete_setup(c());
  const std::string cookies[] = {
      std::string(session_cookie_name) + "=",
      std::string(session_cookie_name) + "=forged",
      "orlendis_session=anything",
      "unrelated=1",
  };
  // Both methods must answer 401. For the logout this means the missing session is reported before
  // the CSRF token is judged, although the token sent is wrong as well.
  for (const auto& cookie : cookies) {
    auto r = c().Get("/api/v1/auth/session", with_cookie(cookie));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << cookie;
    header_list h = with_cookie(cookie);
    h.emplace_back("X-CSRF-Token", "x");
    auto out = c().Delete("/api/v1/auth/session", h);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 401) << cookie;
  }
}

TEST_F(api, state_and_sessions_survive_a_restart) {
  // The settings mix nesting, a number, a string, null and a boolean, to show that the whole
  // document comes back from storage with its types intact.
  complete_setup(c(), R"({"nested":{"list":[1,"two",null,true]}})");
  auto r = log_in("admin", "secret");
  ASSERT_TRUE(r);
  std::string cookie = *session_cookie(r);
  std::string csrf = json::parse(r->body).at("csrf_token");
  // The port is read now because start destroys this server.
  int old_port = m_server->port();

  start();  // same data directory, new port
  EXPECT_NE(m_server->port(), old_port);
  EXPECT_EQ(status(), (json{{"setup_complete", true}, {"registration_state", "registered"}}));
  // The cookie was issued by the server that is now gone, so it can work only if sessions are kept
  // in the data directory and not just in memory. The CSRF token must come back unchanged for the
  // same reason.
  auto session = c().Get("/api/v1/auth/session", with_cookie(cookie));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->status, 200);
  EXPECT_EQ(json::parse(session->body).at("csrf_token"), csrf);
  auto company = c().Get("/api/v1/company", with_cookie(cookie));
  ASSERT_TRUE(company);
  // Both sides are parsed before comparing, so key order and spacing in the answer do not matter.
  EXPECT_EQ(json::parse(company->body),
            json::parse(R"({"name":"Acme","settings":{"nested":{"list":[1,"two",null,true]}}})"));
}

TEST_F(api, an_expired_session_is_refused) {
  auto c0 = config();
  // With a lifetime of zero the login itself still answers 200, but its session has run out by the
  // time the next request uses it. This tests expiry without waiting.
  c0.session_lifetime = std::chrono::seconds{0};
  start(c0);
  complete_setup(c());
  auto r = log_in("admin", "secret");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto session = c().Get("/api/v1/auth/session", with_cookie(*session_cookie(r)));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 401);
}

// Builds depth objects, one inside the other, around the number 1: nested(2) is {"a":{"a":1}} and
// nested(0) is just 1.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i)
    s += "{\"a\":";
  s += "1";
  for (int i = 0; i < depth; ++i)
    s += "}";
  return s;
}

// The settings are pasted in as raw text, so a caller can pass any JSON value, but it must be well
// formed by itself. The enclosing object adds one level: nested(15) gives a body 16 levels deep
// and nested(16) one of 17.
std::string setup_body(const std::string& settings) {
  return R"({"company_name":"Acme","company_settings":)" + settings +
         R"(,"username":"admin","password":"secret"})";
}

TEST_F(api, bad_setup_input_is_refused_and_changes_nothing) {
  // Without registration even a valid body gets 409, as the earlier test shows, and the rows below
  // would not reach the checks they are meant for.
  auto reg = c().Post("/api/v1/setup/registration");
  ASSERT_TRUE(reg);
  struct row {
    std::string body;
    std::string content_type;
    int status;
    const char* reason;
  };
  // Malformed or incomplete input is 400, a wrong content type 415, and too much depth or size
  // 413. The 415 and 413 rows carry otherwise valid bodies, so the named reason is the only fault.
  // The padding is 70 * 1024 = 71680 bytes against a limit of 65536, while the long user name has
  // 300 bytes against 256 and is a 400, since the body as a whole is small.
  const row rows[] = {
      {"", "application/json", 400, "empty body"},
      {"{", "application/json", 400, "truncated JSON"},
      {R"({"company_name":"A","company_settings":{},"username":"u","password":"p",})",
       "application/json", 400, "trailing comma"},
      {R"(/*c*/{"company_name":"A","company_settings":{},"username":"u","password":"p"})",
       "application/json", 400, "comment"},
      {"[]", "application/json", 400, "an array, not an object"},
      {R"({"company_settings":{},"username":"u","password":"p"})", "application/json", 400,
       "company_name missing"},
      {R"({"company_name":"A","company_settings":{},"password":"p"})", "application/json", 400,
       "username missing"},
      {R"({"company_name":"A","company_settings":{},"username":"u"})", "application/json", 400,
       "password missing"},
      {R"({"company_name":"A","username":"u","password":"p"})", "application/json", 400,
       "company_settings missing"},
      {R"({"company_name":1,"company_settings":{},"username":"u","password":"p"})",
       "application/json", 400, "company_name a number"},
      {R"({"company_name":"A","company_settings":{},"username":null,"password":"p"})",
       "application/json", 400, "username null"},
      {R"({"company_name":"A","company_settings":{},"username":"u","password":["p"]})",
       "application/json", 400, "password an array"},
      {R"({"company_name":"A","company_settings":[],"username":"u","password":"p"})",
       "application/json", 400, "company_settings an array"},
      {R"({"company_name":"A","company_settings":"{}","username":"u","password":"p"})",
       "application/json", 400, "company_settings a string"},
      {R"({"company_name":"","company_settings":{},"username":"u","password":"p"})",
       "application/json", 400, "empty company_name"},
      {R"({"company_name":"A","company_settings":{},"username":"","password":"p"})",
       "application/json", 400, "empty username"},
      {R"({"company_name":"A","company_settings":{},"username":"u","password":""})",
       "application/json", 400, "empty password"},
      {"{\"company_name\":\"\xff\",\"company_settings\":{},\"username\":\"u\",\"password\":\"p\"}",
       "application/json", 400, "invalid UTF-8"},
      {setup_body("{}"), "text/plain", 415, "not declared as JSON"},
      {setup_body("{}"), "application/x-www-form-urlencoded", 415, "a form post"},
      {setup_body(nested(16)), "application/json", 413, "settings nested one level too deep"},
      {setup_body("{\"pad\":\"" + std::string(70 * 1024, 'x') + "\"}"), "application/json", 413,
       "body over 64 KiB"},
      {R"({"company_name":"A","company_settings":{},"username":")" + std::string(300, 'u') +
           R"(","password":"p"})",
       "application/json", 400, "user name over 256 bytes"},
  };
  for (const auto& row : rows) {
    auto r = c().Post("/api/v1/setup/administrator", row.body, row.content_type);
    ASSERT_TRUE(r) << row.reason;
    EXPECT_EQ(r->status, row.status) << row.reason << ": " << r->body;
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing. is_object is then false, the check fails with the row's reason and the body in the
    // message, and the remaining rows still run.
    json err = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(err.is_object() && err.contains("error") && err["error"].is_string())
        << row.reason << ": " << r->body;
    // Checked after every row, because one wrongly accepted body would complete the setup and make
    // all later rows fail with 409.
    EXPECT_EQ(status(), (json{{"setup_complete", false}, {"registration_state", "registered"}}))
        << row.reason;
  }
  // The deepest accepted body: the outer object plus 15 levels of settings.
  auto ok = c().Post("/api/v1/setup/administrator", setup_body(nested(15)), "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 201) << ok->body;
  auto login = log_in("admin", "secret");
  auto company = c().Get("/api/v1/company", with_cookie(*session_cookie(login)));
  ASSERT_TRUE(company);
  // Being accepted is not enough: settings at the greatest allowed depth must also be stored and
  // read back whole.
  EXPECT_EQ(json::parse(company->body).at("settings"), json::parse(nested(15)));
}

TEST_F(api, bad_login_input_is_refused_without_a_session) {
  complete_setup(c());
  struct row {
    std::string body;
    std::string content_type;
    int status;
    const char* reason;
  };
  // Several rows hold the right user name and password beside their fault, so a server that
  // overlooked the fault would log in. The missing cookie checked in the loop is what rules that
  // out. For the depth row, the outer object and nested(16) make 17 levels.
  const row rows[] = {
      {"", "application/json", 400, "empty body"},
      {"{\"username\":\"admin\"", "application/json", 400, "truncated JSON"},
      {R"("admin")", "application/json", 400, "a string, not an object"},
      {R"({"username":"admin"})", "application/json", 400, "password missing"},
      {R"({"username":"admin","password":123})", "application/json", 400, "password a number"},
      {R"({"username":"","password":"secret"})", "application/json", 400, "empty user name"},
      {R"({"username":"admin","password":"secret"})", "text/plain", 415, "not declared as JSON"},
      {R"({"username":"admin","password":"secret","x":)" + nested(16) + "}", "application/json",
       413, "nested too deep"},
      {R"({"username":"admin","password":"secret","x":")" + std::string(70 * 1024, 'x') + "\"}",
       "application/json", 413, "body over 64 KiB"},
  };
  for (const auto& row : rows) {
    auto r = c().Post("/api/v1/auth/session", row.body, row.content_type);
    ASSERT_TRUE(r) << row.reason;
    EXPECT_EQ(r->status, row.status) << row.reason << ": " << r->body;
    EXPECT_FALSE(session_cookie(r).has_value()) << row.reason;
  }
  // Refused input is not a failed login: the account is not throttled by it.
  auto ok = log_in("admin", "secret");
  // Nine refused requests came before this login, seven of them without even reaching a password
  // check by their form alone.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(api, wrong_methods_get_405_with_allow) {
  struct row {
    const char* method;
    const char* path;
    const char* allow;
  };
  // The Allow value is compared as a whole string, so the order of the methods is part of what is
  // expected. Static paths such as / follow the same rule as the API and also answer with a JSON
  // error.
  const row rows[] = {
      {"POST", "/api/v1/setup/status", "GET, HEAD"},
      {"DELETE", "/api/v1/setup/status", "GET, HEAD"},
      {"GET", "/api/v1/setup/registration", "POST"},
      {"PUT", "/api/v1/setup/registration", "POST"},
      {"GET", "/api/v1/setup/administrator", "POST"},
      {"PATCH", "/api/v1/auth/session", "GET, HEAD, POST, DELETE"},
      {"PUT", "/api/v1/auth/session", "GET, HEAD, POST, DELETE"},
      {"POST", "/api/v1/company", "GET, HEAD"},
      {"DELETE", "/api/v1/company", "GET, HEAD"},
      {"POST", "/", "GET, HEAD"},
      {"PUT", "/index.html", "GET, HEAD"},
  };
  for (const auto& row : rows) {
    auto r = c().send(row.method, row.path);
    ASSERT_TRUE(r) << row.method << " " << row.path;
    EXPECT_EQ(r->status, 405) << row.method << " " << row.path;
    EXPECT_EQ(r->get_header_value("Allow"), row.allow) << row.method << " " << row.path;
    EXPECT_EQ(json::parse(r->body).at("error"), "method not allowed");
  }
}

TEST_F(api, unknown_api_paths_are_json_404s) {
  // Everything at or below /api belongs to the API, so even /api itself is a JSON 404 and does not
  // fall back to the client document as /login does. POST gets 404 too, not 405: an unknown path
  // has no allowed methods to report.
  for (const char* path : {"/api", "/api/", "/api/v1", "/api/v1/setup", "/api/v2/setup/status",
                           "/api/v1/company/extra", "/api/v1/auth/session/x"}) {
    auto r = c().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
    auto p = c().Post(path, "{}", "application/json");
    ASSERT_TRUE(p) << path;
    EXPECT_EQ(p->status, 404) << path;
  }
}

TEST_F(api, security_headers_are_on_every_answer) {
  auto big = std::string(70 * 1024, 'x');
  // The names only label failures. The statuses they mention are not asserted here; what counts is
  // that each kind of answer, including errors, carries the headers.
  std::vector<std::pair<const char*, http_result>> answers;
  answers.emplace_back("document", c().Get("/"));
  answers.emplace_back("asset", c().Get("/assets/index-zWvfKja5.js"));
  answers.emplace_back("missing asset", c().Get("/assets/none-12345678.js"));
  answers.emplace_back("status", c().Get("/api/v1/setup/status"));
  answers.emplace_back("401", c().Get("/api/v1/company"));
  answers.emplace_back("400", c().Post("/api/v1/auth/session", "{", "application/json"));
  answers.emplace_back("413", c().Post("/api/v1/auth/session", big, "application/json"));
  answers.emplace_back("405", c().Post("/", "", "text/plain"));
  for (auto& [what, r] : answers) {
    ASSERT_TRUE(r) << what;
    // Only the start of the policy and of the transport header below is fixed, so directives added
    // later do not break the test.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u)
        << what;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << what;
    EXPECT_EQ(r->get_header_value("Strict-Transport-Security").rfind("max-age=", 0), 0u) << what;
  }
}

TEST_F(api, static_files_have_their_types_caching_and_fallback) {
  const std::string document = "text/html; charset=utf-8";
  struct row {
    const char* path;
    int status;
    std::string type;
    std::string cache;
    const char* reason;
  };
  // 31536000 seconds is 365 * 24 * 3600, one year. Such a file is never asked for again within
  // that time, so its name has to change with its content. The no-cache of the other files lets
  // browsers keep a copy but makes them revalidate it before use.
  const std::string immutable = "public, max-age=31536000, immutable";
  // The rows pin down the fallback rule. A path like /login, whose last part has no extension,
  // gets the document; /favicon.ico has one and is a 404. Under /assets/ nothing falls back, so
  // /assets/sub/route is a 404 as well.
  const row rows[] = {
      {"/", 200, document, "no-cache", "the root document"},
      {"/index.html", 200, document, "no-cache", "the document by name"},
      {"/login", 200, document, "no-cache", "a client route"},
      {"/company/settings/", 200, document, "no-cache", "a nested client route"},
      {"/assets/index-zWvfKja5.js", 200, "text/javascript; charset=utf-8", immutable, "script"},
      {"/assets/index-DnrNk4QI.css", 200, "text/css; charset=utf-8", immutable, "stylesheet"},
      {"/robots.txt", 200, "text/plain; charset=utf-8", "no-cache", "an untagged file"},
      {"/site.webmanifest", 200, "application/manifest+json", "no-cache", "a manifest"},
      {"/my-settings.json", 200, "application/json", "no-cache",
       "a name that looks tagged, outside the assets"},
      {"/assets/index-AAAAAAAA.js", 404, "", "", "a missing asset is not the document"},
      {"/assets/", 404, "", "", "the assets folder itself"},
      {"/assets/sub/route", 404, "", "", "anything missing under assets"},
      {"/favicon.ico", 404, "", "", "a missing file name"},
  };
  for (const auto& row : rows) {
    auto r = c().Get(row.path);
    ASSERT_TRUE(r) << row.reason;
    EXPECT_EQ(r->status, row.status) << row.reason;
    // Type and cache are left empty in the 404 rows and are not compared. What matters there is
    // that the document is not sent in place of the missing file, which a browser would try to run
    // as a script.
    if (row.status != 200) {
      EXPECT_EQ(r->body.find("<!doctype"), std::string::npos) << row.reason;
      continue;
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), row.type) << row.reason;
    EXPECT_EQ(r->get_header_value("Cache-Control"), row.cache) << row.reason;
  }
  auto js = c().Get("/assets/index-zWvfKja5.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "console.log('client');\n");
  auto head = c().Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

TEST_F(api, static_files_are_compressed_once_and_revalidated) {
  std::string script;
  // Adds lines until the script has at least 20000 bytes. They differ only in the number, so the
  // text compresses very well and the size check below has plenty of room.
  for (int i = 0; script.size() < 20000; ++i)
    script += "export const v" + std::to_string(i) + " = 1;\n";
  const fs::path file = web() / "assets" / "big-ABCDEFGH.js";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the first request. The server is already running and must serve files that appear after its
  // start.
  std::ofstream(file) << script;

  auto raw_client = m_server->client();
  auto br = raw_client->Get("/assets/big-ABCDEFGH.js", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(br);
  ASSERT_EQ(br->status, 200);
  EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
  // Tells caches that the answer depends on Accept-Encoding, so a compressed copy is not handed to
  // a client that cannot read it.
  EXPECT_EQ(br->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_LT(br->body.size(), script.size() / 4);
  std::string decoded(script.size() * 2, '\0');
  // Goes in as the room available and comes back as the number of bytes written. Twice the
  // original size is ample; if the output did not fit, the decoder would not report success.
  std::size_t decoded_size = decoded.size();
  ASSERT_EQ(
      BrotliDecoderDecompress(br->body.size(), reinterpret_cast<const uint8_t*>(br->body.data()),
                              &decoded_size, reinterpret_cast<uint8_t*>(decoded.data())),
      BROTLI_DECODER_RESULT_SUCCESS);
  decoded.resize(decoded_size);
  EXPECT_EQ(decoded, script);

  // None of these accepts Brotli: a quality of 0 means the coding is refused, however it is
  // written. Offering gzip alone also gets the plain file.
  for (const char* refuses : {"", "gzip", "br;q=0", "gzip, br;q=0.0"}) {
    auto plain = raw_client->Get("/assets/big-ABCDEFGH.js", {{"Accept-Encoding", refuses}});
    ASSERT_TRUE(plain) << refuses;
    EXPECT_FALSE(plain->has_header("Content-Encoding")) << refuses;
    EXPECT_EQ(plain->body, script) << refuses;
  }

  // Revalidation: the same representation is 304 without a body; a changed file is new.
  std::string etag = br->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  // The request offers br again, so that it asks for the same representation the tag was issued
  // for.
  auto same = raw_client->Get("/assets/big-ABCDEFGH.js",
                              {{"Accept-Encoding", "br"}, {"If-None-Match", etag}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());
  auto other = raw_client->Get("/assets/big-ABCDEFGH.js",
                               {{"Accept-Encoding", "br"}, {"If-None-Match", "\"stale\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);

  // Opening the file this way truncates it, so the whole script is written again with one more
  // line. The old tag must then no longer give a 304.
  std::ofstream(file) << script << "export const extra = 2;\n";
  auto changed = raw_client->Get("/assets/big-ABCDEFGH.js", {{"If-None-Match", etag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, script + "export const extra = 2;\n");
  EXPECT_NE(changed->get_header_value("ETag"), etag);

  // API answers are small: they go out uncompressed whatever the client offers.
  auto api_answer = raw_client->Get("/api/v1/setup/status", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(api_answer);
  EXPECT_FALSE(api_answer->has_header("Content-Encoding"));
  EXPECT_EQ(json::parse(api_answer->body).at("setup_complete"), false);
}

TEST_F(api, paths_never_leave_the_web_root) {
  // The bait lies directly beside the web root, one level up, so a single step out would reach it.
  std::ofstream(m_dir.path() / "secret.txt") << "TOP SECRET";
  // The link sits inside the assets under a name that looks like a normal asset, but its target is
  // outside; checking the request path alone would not notice that.
  fs::create_symlink(m_dir.path() / "secret.txt", web() / "assets" / "link-12345678.txt");
  // %2e is an encoded dot and %2f an encoded slash, so these rows cover climbing out before and
  // after decoding, in whole and in part.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/../../secret.txt",
                           "/assets/..%2f..%2fsecret.txt", "/%2e%2e%2fsecret.txt",
                           "/assets/link-12345678.txt", "//etc/passwd"}) {
    auto r = c().Get(path);
    ASSERT_TRUE(r) << path;
    // The status is left open, because a path may end as a 404 or as the client document. Only the
    // content counts: neither the bait nor the "root:" found in /etc/passwd may appear.
    EXPECT_EQ(r->body.find("TOP SECRET"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
  }
}

TEST_F(api, the_certificate_is_checked_and_old_tls_is_refused) {
  // Without the development CA the client refuses the server.
  https_client untrusting("https://localhost:" + std::to_string(m_server->port()), {});
  auto refused = untrusting.Get("/api/v1/setup/status");
  // The certificate error is checked by its code, so a refused connection or a wrong port does not
  // pass for a rejected certificate.
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), CURLE_PEER_FAILED_VERIFICATION) << refused.error_text();
  // The certificate's address entry matches too.
  https_client by_address("https://127.0.0.1:" + std::to_string(m_server->port()), m_server->ca());
  auto ok = by_address.Get("/api/v1/setup/status");
  ASSERT_TRUE(ok) << ok.error_text();

  // A client that offers at most TLS 1.1 gets no connection.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL_CTX_set_security_level(ctx, 0);  // let this client offer the old versions at all
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  // With verification off, the certificate cannot be what makes this handshake fail; that leaves
  // the protocol version.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(m_server->port())).c_str());
  // This call also opens the TCP connection, and 1 is its only success value.
  EXPECT_NE(BIO_do_handshake(bio), 1);
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
}

// Shakes hands with 127.0.0.1:port offering only the given TLS version, suites (the TLS 1.2 list
// or the TLS 1.3 one) and groups; returns the suite and the key-exchange group the server chose
// ("SUITE GROUP"), or empty when there was no handshake.
std::string negotiated(int port, int version, const char* suites, const char* groups) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return {};
  SSL_CTX_set_security_level(ctx, 0);  // let this client offer whatever it is told to
  // Minimum and maximum are the same, so the handshake uses this version or does not happen.
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // OpenSSL keeps TLS 1.3 suites apart from the older cipher list, each with its own setter. Both
  // setters and the one for groups return 1 on success.
  const bool set = (version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(ctx, suites)
                                              : SSL_CTX_set_cipher_list(ctx, suites)) == 1 &&
                   SSL_CTX_set1_groups_list(ctx, groups) == 1;
  // Rows that expect no handshake would otherwise pass for the wrong reason: if the local OpenSSL
  // did not know a suite or group, nothing would be offered and the empty result would look like a
  // refusal by the server.
  EXPECT_TRUE(set) << "this client cannot offer " << suites << " with " << groups;
  std::string chosen;
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(port)).c_str());
  SSL* ssl = nullptr;
  // The SSL object still belongs to the BIO: it must not be freed here, nor used after
  // BIO_free_all.
  BIO_get_ssl(bio, &ssl);
  if (set && BIO_do_handshake(bio) == 1) {
    // The name can be null for a group this library does not know; the question mark keeps the
    // string from being built from a null pointer. Both names are copied into the result before
    // the connection is freed.
    const char* group = SSL_group_to_name(ssl, static_cast<int>(SSL_get_negotiated_group(ssl)));
    chosen = std::string(SSL_get_cipher_name(ssl)) + " " + (group ? group : "?");
  }
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return chosen;
}

TEST_F(api, tls_takes_only_forward_secret_aead_suites_and_three_curves) {
  // The development certificate has an EC key; a server with an RSA certificate shows the suites
  // that need one.
  const fs::path rsa_cert = m_dir.path() / "rsa.pem";
  const fs::path rsa_key = m_dir.path() / "rsa-key.pem";
  write_self_signed_certificate(rsa_cert, rsa_key, key_kind::rsa_2048);
  // The second server runs beside the fixture's own, so it needs a data directory of its own; the
  // web folder can be shared.
  auto rsa_config = test_config(m_dir.path() / "rsa-data", web());
  rsa_config.certificate = rsa_cert;
  rsa_config.private_key = rsa_key;
  running_server rsa(rsa_config);

  struct row {
    bool rsa_certificate;
    int version;
    const char* suites;
    // Under TLS 1.2 an ECDSA certificate's own curve (P-256) must be among them.
    const char* groups;
    const char* expected;  // the suite and group chosen; empty: no handshake
  };
  // In the accepted rows a single suite is offered, so the result shows that this very one works.
  // OpenSSL reports P-256 as secp256r1 and P-384 as secp384r1. The refused rows change one side
  // only: bad suites come with all three good curves, and bad groups come with suites accepted
  // further up, so the reason for the refusal is clear.
  const row rows[] = {
      {false, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", "X25519:P-256",
       "ECDHE-ECDSA-AES128-GCM-SHA256 x25519"},
      {false, TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", "P-256",
       "ECDHE-ECDSA-AES256-GCM-SHA384 secp256r1"},
      {false, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "P-384:P-256",
       "ECDHE-ECDSA-CHACHA20-POLY1305 secp384r1"},
      {true, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "X25519",
       "ECDHE-RSA-AES128-GCM-SHA256 x25519"},
      {true, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", "P-384",
       "ECDHE-RSA-CHACHA20-POLY1305 secp384r1"},
      {false, TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "X25519", "TLS_AES_128_GCM_SHA256 x25519"},
      {false, TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", "P-384",
       "TLS_AES_256_GCM_SHA384 secp384r1"},
      {false, TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", "P-256",
       "TLS_CHACHA20_POLY1305_SHA256 secp256r1"},
      // CBC, with and without forward secrecy.
      {false, TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA:"
       "ECDHE-ECDSA-AES256-SHA",
       "X25519:P-256:P-384", ""},
      {true, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA",
       "X25519:P-256:P-384", ""},
      {true, TLS1_2_VERSION, "AES256-SHA384:AES128-SHA256:AES256-SHA:AES128-SHA",
       "X25519:P-256:P-384", ""},
      // AEAD without forward secrecy.
      {true, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", "X25519:P-256:P-384", ""},
      // Groups beyond the three curves (OpenSSL 3.5 offers finite-field groups under TLS 1.3 by
      // default; 3.0 does not).
      {true, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "P-521:X448", ""},
      {false, TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384",
       "ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192", ""},
      {false, TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "P-521:X448", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.suites) + " with " + r.groups +
                 (r.rsa_certificate ? " (RSA certificate)" : ""));
    // The row's flag picks the server, and with it the kind of certificate. An empty string
    // matches when the handshake failed.
    EXPECT_EQ(negotiated(r.rsa_certificate ? rsa.port() : m_server->port(), r.version, r.suites,
                         r.groups),
              r.expected);
  }
}

TEST_F(api, failed_logins_are_throttled_per_name_and_per_address) {
  auto c0 = config();
  c0.throttle.free_failures_per_name = 3;
  c0.throttle.free_failures_per_address = 6;
  c0.throttle.first_delay = std::chrono::seconds{1};
  start(c0);
  complete_setup(c());
  // The third guess still passes, since only two failures are on record when it starts. Once it
  // fails, the record holds 3, the excess over the free failures is 0, and the delay is
  // first_delay, one second from that failure.
  for (int i = 0; i < 3; ++i) {
    auto r = log_in("admin", "wrong");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // Past the free failures even the right password waits.
  auto held = log_in("admin", "secret");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 429);
  // Waits are rounded up to whole seconds, so a refused client is never told to retry after 0.
  EXPECT_GE(std::stoi(held->get_header_value("Retry-After")), 1);
  EXPECT_FALSE(session_cookie(held).has_value());

  // The delay runs out; then the right password works and clears the name's record.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int final_status = 0;
  // Polling works only because a held login is not recorded as a failure; otherwise a try every
  // 200 ms would keep moving the end of the one-second delay. The deadline stops the loop if the
  // delay never ends.
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = log_in("admin", "secret");
    ASSERT_TRUE(r);
    final_status = r->status;
    if (final_status != 429) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(final_status, 200);

  // Other names from the same address: three more failures reach the address's limit of six.
  for (const char* name : {"a", "b", "c"}) {
    // The success removed the name's record but not the address's, which still holds three
    // failures. These bring it to 4, 5 and 6, and the last one passes because only five are
    // recorded when it starts.
    auto r = log_in(name, "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << name;
  }
  // This name has no failures of its own, so the hold comes from the address. At exactly six
  // failures it lasts one second, so this request has to follow the last failure without a pause.
  auto fresh = log_in("d", "x");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 429);
}

TEST_F(api, a_burst_of_parallel_guesses_gets_no_more_than_the_free_failures) {
  struct row {
    int on_record;  // failures before the burst
    const char* reason;
  };
  // A login may start while recorded failures plus logins under way stay below 3. A fresh name
  // lets three guesses through, and the fourth finds 0 + 3 and is held. With one failure on record
  // the third already finds 1 + 2, so two get through.
  for (const row r : {row{0, "a fresh name: counted from the first guess"},
                      row{1, "a name with a failure on record"}}) {
    SCOPED_TRACE(r.reason);
    auto c0 = config();
    c0.throttle.free_failures_per_name = 3;
    // Far above the 13 failures that could occur at most, so the address limit stays out of the
    // way and the name's limit alone decides.
    c0.throttle.free_failures_per_address = 100;
    c0.throttle.first_delay = std::chrono::seconds{600};  // no delay runs out during the test
    // One hash at a time makes the admitted guesses queue, which keeps them under way together
    // while the others arrive.
    c0.max_concurrent_hashes = 1;
    c0.cost = password_cost{2, 8u << 20};  // slow enough for the guesses to overlap
    // Setup can be completed only once per data directory, so the second row needs an empty one.
    fs::remove_all(data());
    start(c0);
    complete_setup(c());
    for (int i = 0; i < r.on_record; ++i) {
      auto first = log_in("admin", "wrong");
      ASSERT_TRUE(first);
      ASSERT_EQ(first->status, 401);
    }

    constexpr int guesses = 12;
    std::atomic<int> refused_credentials{0};
    std::atomic<int> throttled{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < guesses; ++i) {
      threads.emplace_back([&] {
        auto client = m_server->client();
        auto res = client->Post("/api/v1/auth/session",
                                R"({"username":"admin","password":"wrong"})", "application/json");
        if (res && res->status == 401) ++refused_credentials;
        if (res && res->status == 429) ++throttled;
      });
    }
    for (auto& t : threads)
      t.join();
    // Only the free failures left were checked against the hash; the rest waited.
    EXPECT_LE(refused_credentials.load(), 3 - r.on_record);
    // All twelve guesses must be answered one way or the other. For the fresh name that means at
    // most three 401s and at least nine 429s; a lost request or another status breaks the sum.
    EXPECT_EQ(refused_credentials.load() + throttled.load(), guesses);
  }
}

TEST_F(api, unknown_names_cost_what_the_strongest_stored_hash_costs) {
  // A database made at a higher cost than the server now runs with.
  auto strong = config();
  strong.cost = password_cost{3, 16u << 20};
  // This server stores the administrator's hash at the higher cost; the next start opens the same
  // data directory with the ordinary config. The cost checked below can then come only from the
  // stored hash.
  start(strong);
  complete_setup(c());
  start(config());  // the minimum cost
  EXPECT_EQ(m_server->app().dummy_password_cost().opslimit, 3u);
  // 16u << 20 is 16777216 bytes, 16 MiB. Spending as much on an unknown name as on a real one
  // keeps the response time from telling which names exist.
  EXPECT_EQ(m_server->app().dummy_password_cost().memlimit, 16u << 20);
  // A hash made at another cost than the configured one must still verify.
  auto ok = log_in("admin", "secret");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  auto unknown = log_in("nobody", "secret");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);
}

TEST_F(api, concurrent_hashes_are_capped) {
  auto c0 = config();
  c0.max_concurrent_hashes = 2;
  // Slow enough (a few milliseconds) for logins to overlap.
  c0.cost = password_cost{2, 8u << 20};
  start(c0);
  complete_setup(c());
  // All the logins use one name and may be under way together, and the throttle counts them before
  // they finish. With eleven under way the twelfth passes only if the config allows more than
  // eleven free failures; a lower limit would turn some of them into 429s.
  constexpr int logins = 12;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < logins; ++i) {
    threads.emplace_back([&] {
      auto client = m_server->client();
      auto r = client->Post("/api/v1/auth/session", R"({"username":"admin","password":"secret"})",
                            "application/json");
      if (r && r->status == 200) ++ok;
    });
  }
  for (auto& t : threads)
    t.join();
  // Logins over the cap must wait for their turn and not be refused, so all twelve succeed.
  EXPECT_EQ(ok.load(), logins);
  // The lower bound shows that hashes are being counted at all. A peak of 1 is accepted, because
  // how far the logins overlap depends on thread scheduling; 2 is the cap set above.
  EXPECT_GE(m_server->app().peak_concurrent_hashes(), 1);
  EXPECT_LE(m_server->app().peak_concurrent_hashes(), 2);
}

}  // namespace
}  // namespace orl::server::testing
