#include "client_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets ORLENDIS_PUBLIC_URL (or unsets it) for one case and restores what was there before.
class public_url_env {
 public:
  explicit public_url_env(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(orl::shell::public_url_variable)) m_saved = old;
    if (value) {
      setenv(orl::shell::public_url_variable, value->c_str(), 1);
    } else {
      unsetenv(orl::shell::public_url_variable);
    }
  }
  ~public_url_env() {
    if (m_saved) {
      setenv(orl::shell::public_url_variable, m_saved->c_str(), 1);
    } else {
      unsetenv(orl::shell::public_url_variable);
    }
  }
  public_url_env(const public_url_env&) = delete;
  public_url_env& operator=(const public_url_env&) = delete;

 private:
  std::optional<std::string> m_saved;
};

struct accepted_case {
  std::optional<std::string> value;  // nullopt: the variable is unset
  std::string href;                  // the URL the window loads
  std::string same_origin_as;        // a URL whose origin must equal the accepted one
  const char* reason;
};

class client_url_accepts : public testing::TestWithParam<accepted_case> {};

TEST_P(client_url_accepts, loads_the_normalised_url_with_its_origin) {
  const accepted_case& c = GetParam();
  public_url_env env(c.value);
  auto url = orl::shell::client_url();
  ASSERT_TRUE(url.has_value()) << c.reason << ": " << url.error().message;
  EXPECT_EQ(url->href(), c.href) << c.reason;
  auto expected_origin = orl::url::parse(c.same_origin_as);
  ASSERT_TRUE(expected_origin.has_value());
  EXPECT_TRUE(url->get_origin() == expected_origin->get_origin()) << c.reason;
}

INSTANTIATE_TEST_SUITE_P(
    table, client_url_accepts,
    testing::Values(
        accepted_case{std::nullopt, "https://localhost/", "https://localhost:443/",
                      "unset falls back to the default"},
        accepted_case{std::string("\xff\xfe"), "https://localhost/", "https://localhost/",
                      "bytes that are not UTF-8 count as unset"},
        accepted_case{std::string("https://example.test\xc0\xaf"), "https://localhost/",
                      "https://localhost/", "an overlong UTF-8 form is not valid UTF-8"},
        accepted_case{std::string("https://\xed\xa0\x80.test"), "https://localhost/",
                      "https://localhost/", "an encoded surrogate is not valid UTF-8"},
        accepted_case{std::string("https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.test"),
                      "https://xn--e1afmkfd.test/", "https://xn--e1afmkfd.test/",
                      "valid multi-byte UTF-8 is used, and IDNA maps it to ASCII"},
        accepted_case{std::string("https://example.test"), "https://example.test/",
                      "https://example.test/", "an empty path becomes /"},
        accepted_case{std::string("HTTPS://Example.TEST/"), "https://example.test/",
                      "https://example.test/", "scheme and host are lower-cased"},
        accepted_case{std::string("https://example.test:443/"), "https://example.test/",
                      "https://example.test/", "the default port is dropped, origin port 443"},
        accepted_case{std::string("https://example.test:8443/"), "https://example.test:8443/",
                      "https://example.test:8443/x", "a non-default port is kept"},
        accepted_case{std::string("  https://example.test \t"), "https://example.test/",
                      "https://example.test/", "surrounding spaces are trimmed"},
        accepted_case{std::string("https://exa\tmp\nle.test"), "https://example.test/",
                      "https://example.test/", "tabs and line breaks inside are removed"},
        accepted_case{std::string("https:example.test"), "https://example.test/",
                      "https://example.test/", "missing slashes after https: are tolerated"},
        accepted_case{std::string("https:\\\\example.test\\"), "https://example.test/",
                      "https://example.test/", "backslashes count as slashes"},
        accepted_case{std::string("https://example.test/%2e"), "https://example.test/",
                      "https://example.test/", "an encoded dot segment resolves away"},
        accepted_case{std::string("https://example.test/a/.."), "https://example.test/",
                      "https://example.test/", "a double-dot segment resolves away"},
        accepted_case{std::string("https://admin@example.test/"), "https://admin@example.test/",
                      "https://example.test/", "the user name stays in the URL, not the origin"},
        accepted_case{std::string("https://admin:secret@example.test:8443/"),
                      "https://admin:secret@example.test:8443/", "https://example.test:8443/",
                      "user name, password and port are returned unchanged"},
        accepted_case{std::string("https://127.1"), "https://127.0.0.1/", "https://127.0.0.1/",
                      "a short IPv4 form becomes four parts"},
        accepted_case{std::string("https://0x7f.0.0.1:8443"), "https://127.0.0.1:8443/",
                      "https://127.0.0.1:8443/", "a hexadecimal IPv4 part is decoded"},
        accepted_case{std::string("https://[::1]:8443/"), "https://[::1]:8443/",
                      "https://[0:0:0:0:0:0:0:1]:8443/", "the IPv6 loopback address"},
        accepted_case{std::string("https://example.test:/"), "https://example.test/",
                      "https://example.test/", "an empty port counts as no port"}));

struct refused_case {
  std::string value;
  std::string message;
  const char* reason;
};

class client_url_refuses : public testing::TestWithParam<refused_case> {};

TEST_P(client_url_refuses, with_the_expected_message) {
  const refused_case& c = GetParam();
  public_url_env env(c.value);
  auto url = orl::shell::client_url();
  ASSERT_FALSE(url.has_value()) << c.reason << ": accepted as " << url->href();
  EXPECT_EQ(url.error().message, c.message) << c.reason;
  if (c.message == orl::shell::invalid_public_url_message) {
    EXPECT_EQ(url.error().kind, orl::error_kind::invalid_input) << c.reason;
  } else {
    EXPECT_NE(url.error().kind, orl::error_kind::invalid_input)
        << c.reason << ": the parser's error is passed through";
  }
}

const std::string invalid = orl::shell::invalid_public_url_message;

INSTANTIATE_TEST_SUITE_P(
    table, client_url_refuses,
    testing::Values(
        refused_case{"", "relative URL without a base", "the empty string counts as set"},
        refused_case{"example.test", "relative URL without a base", "no scheme"},
        refused_case{"/", "relative URL without a base", "a path alone"},
        refused_case{"https://", "empty host", "https with an empty host"},
        refused_case{"https://exa mple.test", "invalid international domain name",
                     "a space in a domain"},
        refused_case{"foo://exa mple", "invalid domain character",
                     "a forbidden character in a host of a non-special scheme"},
        refused_case{"https://example.test:99999", "invalid port number", "port above 65535"},
        refused_case{"https://example.test:8o", "invalid port number", "port not decimal"},
        refused_case{"https://256.0.0.1", "invalid IPv4 address", "IPv4 part out of range"},
        refused_case{"https://example.1", "invalid IPv4 address", "a host ending in a number"},
        refused_case{"https://[::1", "invalid IPv6 address", "no closing bracket"},
        refused_case{"https://[::1::2]/", "invalid IPv6 address", "two compressions"},
        refused_case{"http://example.test", invalid, "scheme http"},
        refused_case{"wss://example.test", invalid, "scheme wss"},
        refused_case{"ftp://example.test", invalid, "scheme ftp"},
        refused_case{"data:text/plain,https://example.test/", invalid, "an opaque URL"},
        refused_case{"https://example.test/app", invalid, "a path other than /"},
        refused_case{"https://example.test//", invalid, "an empty segment is a path"},
        refused_case{"https://example.test/?", invalid, "an empty query is present"},
        refused_case{"https://example.test/?a=b", invalid, "a query"},
        refused_case{"https://example.test/#", invalid, "an empty fragment is present"},
        refused_case{"https://example.test/#top", invalid, "a fragment"}));

TEST(client_url, reads_the_variable_at_each_call) {
  // The setup step calls it once per process; each call must see the environment of that moment.
  {
    public_url_env env(std::string("https://one.test"));
    EXPECT_EQ(orl::shell::client_url()->href(), "https://one.test/");
  }
  public_url_env env(std::string("https://two.test"));
  EXPECT_EQ(orl::shell::client_url()->href(), "https://two.test/");
}

}  // namespace
