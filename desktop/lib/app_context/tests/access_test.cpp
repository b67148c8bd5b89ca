/*
 * Checks the command access decision, page locality, group name splitting and the glob matcher
 * with tables of cases. The access cases share one parameterized test: it picks a fixture, sets
 * the manifest flag, derives locality from the page URL through the real check, and compares route
 * and message exactly. The fixtures are returned by value, so a case can change its copy without
 * affecting another.
 */
#include "orl/app_context/access.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using orl::access_route;

// Tables as the shell ships them: a catalogue and nothing granted.
orl::access_tables shipped_tables() {
  orl::access_tables t;
  t.catalogue = orl::build_permission_catalogue();
  return t;
}

// A few grants and one denial, so that a lookup that ignores labels, origins or denials shows.
orl::access_tables granted_tables() {
  orl::access_tables t = shipped_tables();
  // Covers local pages in the "main" window alone; the empty web view list adds nothing.
  t.allowed["plugin:window|title"] = {orl::command_grant{{"main"}, {}, true, {}, std::nullopt}};
  t.allowed["plugin:event|listen"] = {
      orl::command_grant{{"*"}, {}, false, {"https://example.test:8443/*"}, std::nullopt}};
  t.allowed["plugin:path|join"] = {orl::command_grant{{"*"}, {}, true, {}, 7}};
  // Names no window, so it takes effect by web view label alone: "main" is denied although the
  // grant above covers it, and "other" keeps the grant.
  t.denied["plugin:path|join"] = {orl::command_grant{{}, {"main"}, true, {}, std::nullopt}};
  // This entry matters for remote pages; local ones skip the tables for an application command
  // unless the app manifest flag is on.
  t.allowed["save_note"] = {
      orl::command_grant{{"main"}, {}, false, {"https://example.test:8443/*"}, std::nullopt}};
  return t;
}

constexpr const char* remote = "https://example.test:8443/";
constexpr const char* local = "orlendis://localhost/index.html";

struct access_case {
  const char* reason;
  bool granted_fixture;
  bool app_manifest_present;
  const char* command;
  const char* page_url;
  const char* window;
  bool registered;  // save_note is an application command
  access_route route;
  const char* message;
};

class command_access : public testing::TestWithParam<access_case> {};

TEST_P(command_access, decides) {
  const access_case& c = GetParam();
  orl::access_tables tables = c.granted_fixture ? granted_tables() : shipped_tables();
  tables.app_manifest_present = c.app_manifest_present;
  std::set<std::string, std::less<>> app_commands;
  if (c.registered) app_commands.insert("save_note");
  // The window label doubles as the web view label. That is how the denial on path|join, which
  // lists only a web view, reaches a case that sets just a window.
  const orl::command_request request{c.command, orl::is_local_page(c.page_url, std::nullopt),
                                     c.window, c.window, c.page_url};
  const orl::access_decision d = orl::decide_command_access(tables, request, app_commands);
  EXPECT_EQ(d.route, c.route) << c.reason;
  EXPECT_EQ(d.message, c.message) << c.reason;
  // The grants must be dropped even when one was found and a denial or a missing registration then
  // caused the refusal.
  if (d.route == access_route::refused) {
    EXPECT_TRUE(d.grants.empty()) << c.reason;
  }
}

constexpr auto refused = access_route::refused;
constexpr auto builtin = access_route::builtin_command;
constexpr auto application = access_route::application_command;

// With nothing granted, any command that is looked up is refused by the ACL.
// "xplugin:window|close" lacks the leading prefix, so from a local page it skips the lookup and
// fails as an unknown application command instead. The empty name leaves two spaces in a row in
// its message, one from each side of the name.
INSTANTIATE_TEST_SUITE_P(
    shipped, command_access,
    testing::Values(
        access_case{"remote page, group command", false, false, "plugin:window|close", remote,
                    "main", false, refused, "Command plugin:window|close not allowed by ACL"},
        access_case{"remote page, application command", false, false, "save_note", remote, "main",
                    true, refused, "Command save_note not allowed by ACL"},
        access_case{"remote page, unknown group", false, false, "plugin:nosuch|x", remote, "main",
                    false, refused, "Command plugin:nosuch|x not allowed by ACL"},
        access_case{"app-scheme page, application command goes to the empty handler", false, false,
                    "save_note", local, "main", false, refused, "Command save_note not found"},
        access_case{"app-scheme page, group command", false, false, "plugin:app|version", local,
                    "main", false, refused, "Command plugin:app|version not allowed by ACL"},
        access_case{"app-scheme page, registered application command runs", false, false,
                    "save_note", local, "main", true, application, ""},
        access_case{"app manifest present: local application commands are looked up too", false,
                    true, "save_note", local, "main", true, refused,
                    "Command save_note not allowed by ACL"},
        access_case{"prefix must lead the name", false, false, "xplugin:window|close", local,
                    "main", false, refused, "Command xplugin:window|close not found"},
        access_case{"channel data is exempt on a remote page", false, false,
                    "plugin:__orlendis|fetch_channel_data", remote, "main", false,
                    access_route::channel_data, ""},
        access_case{"empty name from a remote page", false, false, "", remote, "main", false,
                    refused, "Command  not allowed by ACL"}));

// The window|title and event|listen grants are tried both from pages they cover and from pages
// they do not. save_note needs its remote grant and a registration: without the latter it passes
// the tables and ends in "not found" rather than the ACL refusal.
INSTANTIATE_TEST_SUITE_P(
    granted, command_access,
    testing::Values(
        access_case{"local grant, matching window", true, false, "plugin:window|title", local,
                    "main", false, builtin, ""},
        access_case{"local grant, other window", true, false, "plugin:window|title", local,
                    "settings", false, refused, "Command plugin:window|title not allowed by ACL"},
        access_case{"local grant does not cover remote pages", true, false, "plugin:window|title",
                    remote, "main", false, refused,
                    "Command plugin:window|title not allowed by ACL"},
        access_case{"remote grant, matching URL", true, false, "plugin:event|listen",
                    "https://example.test:8443/company", "main", false, builtin, ""},
        access_case{"remote grant, other origin", true, false, "plugin:event|listen",
                    "https://evil.test/", "main", false, refused,
                    "Command plugin:event|listen not allowed by ACL"},
        access_case{"remote grant does not cover local pages", true, false, "plugin:event|listen",
                    local, "main", false, refused,
                    "Command plugin:event|listen not allowed by ACL"},
        access_case{"denial by web view label wins over a grant", true, false, "plugin:path|join",
                    local, "main", false, refused, "Command plugin:path|join not allowed by ACL"},
        access_case{"grant without the denied label", true, false, "plugin:path|join", local,
                    "other", false, builtin, ""},
        access_case{"granted application command from remote page runs", true, false, "save_note",
                    remote, "main", true, application, ""},
        access_case{"granted but unregistered application command", true, false, "save_note",
                    remote, "main", false, refused, "Command save_note not found"}));

// The label "other" avoids the denial that targets "main". The empty application set is no
// obstacle, because a group command returns before the registration check.
TEST(command_access_grants, allowed_decision_points_at_the_grant_with_its_scope) {
  const orl::access_tables tables = granted_tables();
  const orl::command_request request{"plugin:path|join", true, "other", "other", local};
  const orl::access_decision d = orl::decide_command_access(tables, request, {});
  ASSERT_EQ(d.route, access_route::builtin_command);
  ASSERT_EQ(d.grants.size(), 1u);
  // Compares addresses, not contents: the decision must refer to the entry in the tables, which
  // therefore have to stay alive while it is used.
  EXPECT_EQ(d.grants[0], &tables.allowed.at("plugin:path|join")[0]);
  EXPECT_EQ(d.grants[0]->scope_id, 7u);
}

struct locality_case {
  const char* url;
  bool local;
  const char* reason;
};

class page_locality : public testing::TestWithParam<locality_case> {};

// A directory front end has no origin to compare, so it must give the same answer as having none:
// the page's scheme alone decides.
TEST_P(page_locality, with_a_directory_front_end) {
  const locality_case& c = GetParam();
  const std::optional<orl::frontend_source> dir = orl::frontend_directory{"../../web/dist"};
  EXPECT_EQ(orl::is_local_page(c.url, dir), c.local) << c.reason;
  EXPECT_EQ(orl::is_local_page(c.url, std::nullopt), c.local) << c.reason;
}

// Schemes are compared whole, so "orlendisx" is remote, while "ORLENDIS" is local because parsing
// lowers it.
INSTANTIATE_TEST_SUITE_P(
    urls, page_locality,
    testing::Values(locality_case{"orlendis://localhost/index.html", true, "app-scheme origin"},
                    locality_case{"orlendis://localhost", true, "app-scheme origin, no path"},
                    locality_case{"ORLENDIS://localhost/", true, "scheme is case-insensitive"},
                    locality_case{"orlendis-bridge://localhost/x", true, "the bridge scheme"},
                    locality_case{"https://localhost/", false, "the default public origin"},
                    locality_case{"https://example.test:8443/", false, "a public origin"},
                    locality_case{"http://127.0.0.1:1420/", false,
                                  "the dev server is no front end"},
                    locality_case{"orlendisx://localhost/", false, "a longer scheme"},
                    locality_case{"file:///index.html", false, "local files are not served"},
                    locality_case{"about:blank", false, "engine page"},
                    locality_case{"", false, "does not parse"},
                    locality_case{"localhost/index.html", false, "no scheme"}));

// A page must share scheme, host and port with the front end and have a path starting with
// "/app/", unless it uses one of the shell's own schemes. "/application" fails that prefix at its
// fifth character, "l" against "/"; query and fragment play no part.
TEST(page_locality_url_front_end, pages_under_the_front_end_url_are_local) {
  auto front = orl::url::parse("http://127.0.0.1:1420/app/");
  ASSERT_TRUE(front.has_value());
  const std::optional<orl::frontend_source> source = orl::frontend_url{*front};
  const struct {
    const char* url;
    bool local;
    const char* reason;
  } cases[] = {
      {"http://127.0.0.1:1420/app/", true, "the front end itself"},
      {"http://127.0.0.1:1420/app/screens/login?x=1#y", true, "below it"},
      {"http://127.0.0.1:1420/application", false, "a sibling sharing the prefix"},
      {"http://127.0.0.1:1420/", false, "above it"},
      {"http://127.0.0.1:1421/app/", false, "other port"},
      {"https://127.0.0.1:1420/app/", false, "other scheme"},
      {"http://localhost:1420/app/", false, "other host"},
      {"orlendis://localhost/", true, "own scheme stays local"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orl::is_local_page(c.url, source), c.local) << c.reason;
}

// The prefix must match exactly, in lower case, and a bar must follow it. In "plugin:a|b|c" the
// rest is "a|b|c"; its bar at index 1 gives group "a" and command "b|c". An empty group is still
// accepted.
TEST(group_command_names, split_at_prefix_and_bar) {
  const struct {
    const char* name;
    bool group;
    const char* group_name;
    const char* command;
  } cases[] = {
      {"plugin:window|close", true, "window", "close"},
      {"plugin:__orlendis|fetch_channel_data", true, "__orlendis", "fetch_channel_data"},
      {"plugin:a|b|c", true, "a", "b|c"},  // the first bar ends the group
      {"plugin:|x", true, "", "x"},
      {"plugin:window", false, "", ""},  // no bar: no command to name
      {"window|close", false, "", ""},
      {"Plugin:window|close", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = orl::split_group_command(c.name);
    ASSERT_EQ(parts.has_value(), c.group) << c.name;
    if (parts) {
      EXPECT_EQ(parts->group, c.group_name) << c.name;
      EXPECT_EQ(parts->command, c.command) << c.name;
    }
  }
}

// Covers stars that match nothing, two stars in a row and the need to retry. For "a*b" on "abc"
// the "b" matches at once but "c" is left over; the retries find no other "b", so the text runs
// out before the pattern does.
TEST(pattern, glob_matching) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "main", true},
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"ma*", "main", true},
      {"*in", "main", true},
      {"*x", "main", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*b", "ab", true},
      {"a*b", "abab", true},
      {"a*b", "abc", false},
      {"", "", true},
      {"", "x", false},
      {"**", "x", true},
      {"https://*.test/*", "https://a.test/p", true},
      {"https://*.test/*", "https://a.test", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orl::matches_pattern(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
