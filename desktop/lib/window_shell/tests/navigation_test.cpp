// How a navigation URI becomes a decision, before and around the hook.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "orl/window_shell/web_view.hpp"

namespace ws = orl::window_shell;

namespace {

TEST(navigation_allowed, unparsable_uri_is_refused_without_asking_the_hook) {
  int calls = 0;
  const ws::navigation_hook hook = [&](const orl::url::url&) {
    ++calls;
    return true;
  };
  // In turn: an IPv6 bracket that is never closed, text without a scheme, a space inside the host,
  // and the empty string.
  for (const char* uri : {"https://[::1", "no scheme at all", "https://exa mple.test/", ""}) {
    EXPECT_FALSE(ws::navigation_allowed(uri, hook)) << uri;
  }
  EXPECT_FALSE(ws::navigation_allowed(nullptr, hook)) << "a request without a URI";
  EXPECT_EQ(calls, 0);
}

TEST(navigation_allowed, hook_sees_the_parsed_url_and_decides) {
  std::vector<std::string> seen;
  const ws::navigation_hook only_example = [&](const orl::url::url& target) {
    seen.emplace_back(target.href());
    return target.hostname() == "example.test";
  };
  // The hook gets the normalised form: scheme and host in lower case, the default port 443 dropped
  // and "/a/../b" folded to "/b". A hook can therefore compare hostname() directly, without
  // handling spelling variants.
  EXPECT_TRUE(ws::navigation_allowed("HTTPS://Example.TEST:443/a/../b", only_example));
  EXPECT_FALSE(ws::navigation_allowed("https://other.test/", only_example));
  // Two entries for two calls also shows that the hook runs once per navigation.
  EXPECT_EQ(seen, (std::vector<std::string>{"https://example.test/b", "https://other.test/"}));
}

TEST(navigation_allowed, without_a_hook_everything_that_parses_proceeds) {
  EXPECT_TRUE(ws::navigation_allowed("https://anywhere.test/", ws::navigation_hook{}));
  // An empty hook skips only the question, not the parsing: "[zz]" is no IPv6 address, so the URI
  // is still refused.
  EXPECT_FALSE(ws::navigation_allowed("https://[zz]/", ws::navigation_hook{}));
}

// The exception must be caught inside navigation_allowed and turned into a refusal; if it escaped,
// the test would fail.
TEST(navigation_allowed, a_failing_hook_refuses) {
  const ws::navigation_hook throwing = [](const orl::url::url&) -> bool {
    throw std::runtime_error("hook broke");
  };
  EXPECT_FALSE(ws::navigation_allowed("https://example.test/", throwing));
}

}  // namespace
