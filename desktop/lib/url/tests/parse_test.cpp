// The basic URL parser against the URL Standard's examples and the shell's public-origin cases.

#include <gtest/gtest.h>

#include <string>

#include "orl/url/url.hpp"

namespace {

using orl::url::parse;

struct href_case {
  const char* input;
  const char* base;  // nullptr: parsed without a base
  const char* href;
};

void PrintTo(const href_case& c, std::ostream* os) {
  *os << '"' << c.input << "\" against " << (c.base != nullptr ? c.base : "(none)");
}

orl::result<orl::url::url> parse_with(std::string_view input, const char* base) {
  if (base == nullptr) return parse(input);
  auto b = parse(base);
  EXPECT_TRUE(b.has_value()) << "base " << base;
  if (!b) return b;
  return parse(input, &*b);
}

class accepted : public ::testing::TestWithParam<href_case> {};

TEST_P(accepted, serializes_to_expected_href) {
  const auto& c = GetParam();
  const auto u = parse_with(c.input, c.base);
  ASSERT_TRUE(u.has_value()) << u.error().message;
  EXPECT_EQ(u->href(), c.href);
  // The serialization is a fixed point of the parser.
  const auto again = parse(u->href());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->href(), u->href());
}

// The public-origin values the shell's start-up check sees, as the parser reads them.
INSTANTIATE_TEST_SUITE_P(
    public_origin_values, accepted,
    ::testing::Values(
        href_case{"https://example.test", nullptr, "https://example.test/"},
        href_case{"HTTPS://Example.TEST/", nullptr, "https://example.test/"},
        href_case{"https://example.test:443/", nullptr, "https://example.test/"},
        href_case{"https://example.test:8443/", nullptr, "https://example.test:8443/"},
        href_case{"  https://example.test \t", nullptr, "https://example.test/"},
        href_case{"https:example.test", nullptr, "https://example.test/"},
        href_case{"https://example.test/%2e", nullptr, "https://example.test/"},
        href_case{"https://example.test/a/..", nullptr, "https://example.test/"},
        href_case{"https://admin@example.test/", nullptr, "https://admin@example.test/"},
        href_case{"https://127.1", nullptr, "https://127.0.0.1/"},
        href_case{"https://[::1]:8443/", nullptr, "https://[::1]:8443/"},
        href_case{"http://example.test", nullptr, "http://example.test/"},
        href_case{"wss://example.test", nullptr, "wss://example.test/"},
        href_case{"ftp://example.test", nullptr, "ftp://example.test/"},
        href_case{"https://example.test/app", nullptr, "https://example.test/app"},
        href_case{"https://example.test/?", nullptr, "https://example.test/?"},
        href_case{"https://example.test/#", nullptr, "https://example.test/#"},
        href_case{"https://example.test/#top", nullptr, "https://example.test/#top"},
        href_case{"https://example.test:", nullptr, "https://example.test/"}));

// Examples from the URL Standard's own text.
INSTANTIATE_TEST_SUITE_P(
    standard_examples, accepted,
    ::testing::Values(
        href_case{"https:example.org", nullptr, "https://example.org/"},
        href_case{"https://////example.com///", nullptr, "https://example.com///"},
        href_case{"https://example.com/././foo", nullptr, "https://example.com/foo"},
        href_case{"hello:world", "https://example.com/", "hello:world"},
        href_case{"https:example.org", "https://example.com/", "https://example.com/example.org"},
        href_case{"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
        href_case{"example", "https://example.com/demo", "https://example.com/example"},
        href_case{"file:///C|/demo", nullptr, "file:///C:/demo"},
        href_case{"..", "file:///C:/demo", "file:///C:/"},
        href_case{"file://loc%61lhost/", nullptr, "file:///"},
        href_case{"https://user:password@example.org/", nullptr,
                  "https://user:password@example.org/"},
        href_case{"https://example.org/foo bar", nullptr, "https://example.org/foo%20bar"},
        href_case{"https://EXAMPLE.com/../x", nullptr, "https://example.com/x"},
        href_case{"https://example.org//", nullptr, "https://example.org//"},
        href_case{"https://example.com/[]?[]#[]", nullptr, "https://example.com/[]?[]#[]"},
        href_case{"https://example/%?%#%", nullptr, "https://example/%?%#%"},
        href_case{"https://example/%25?%25#%25", nullptr, "https://example/%25?%25#%25"},
        href_case{"https://faß.ExAmPlE/", nullptr, "https://xn--fa-hia.example/"},
        href_case{"sc://faß.ExAmPlE/", nullptr, "sc://fa%C3%9F.ExAmPlE/"}));

// Relative references resolved against an http base.
INSTANTIATE_TEST_SUITE_P(
    relative, accepted,
    ::testing::Values(
        href_case{"http://example\t.\norg", "http://example.org/foo/bar", "http://example.org/"},
        href_case{"http:foo.com", "http://example.org/foo/bar", "http://example.org/foo/foo.com"},
        href_case{"\t   :foo.com   \n", "http://example.org/foo/bar",
                  "http://example.org/foo/:foo.com"},
        href_case{"", "http://example.org/foo/bar", "http://example.org/foo/bar"},
        href_case{"  \t", "http://example.org/foo/bar", "http://example.org/foo/bar"},
        href_case{":", "http://example.org/foo/bar", "http://example.org/foo/:"},
        href_case{"#", "http://example.org/foo/bar", "http://example.org/foo/bar#"},
        href_case{"#/", "http://example.org/foo/bar", "http://example.org/foo/bar#/"},
        href_case{"?", "http://example.org/foo/bar?x", "http://example.org/foo/bar?"},
        href_case{"#y", "http://example.org/foo/bar?x#z", "http://example.org/foo/bar?x#y"},
        href_case{"/", "http://example.org/foo/bar", "http://example.org/"},
        href_case{"//foo/bar", "http://example.org/foo/bar", "http://foo/bar"},
        href_case{"http::@c:29", "http://example.org/foo/bar", "http://example.org/foo/:@c:29"},
        href_case{"[61:24:74]:98", "http://example.org/foo/bar",
                  "http://example.org/foo/[61:24:74]:98"},
        href_case{"http:[61:27]/:foo", "http://example.org/foo/bar",
                  "http://example.org/foo/[61:27]/:foo"},
        href_case{"http:/example.com/", "http://example.org/foo/bar",
                  "http://example.org/example.com/"},
        href_case{"ftp:/example.com/", "http://example.org/foo/bar", "ftp://example.com/"},
        href_case{"madeupscheme:/example.com/", "http://example.org/",
                  "madeupscheme:/example.com/"},
        href_case{"file:/example.com/", "http://example.org/", "file:///example.com/"},
        href_case{"ws:/example.com/", "http://example.org/", "ws://example.com/"},
        href_case{"/a/ /c", "http://example.org/foo/bar", "http://example.org/a/%20/c"},
        href_case{"#β", "http://example.org/foo/bar", "http://example.org/foo/bar#%CE%B2"},
        href_case{"x", "sc://ñ", "sc://%C3%B1/x"},
        href_case{"#frag", "data:text/plain,hi?q#old", "data:text/plain,hi?q#frag"},
        href_case{"/.//p", "non-special:/p", "non-special:/.//p"},
        href_case{"../a", "non-special:/x/y/z", "non-special:/x/a"}));

// Authority: credentials, ports and host forms.
INSTANTIATE_TEST_SUITE_P(
    authority, accepted,
    ::testing::Values(href_case{"http://user:pass@foo:21/bar;par?b#c", nullptr,
                                "http://user:pass@foo:21/bar;par?b#c"},
                      href_case{"https://test:@test", nullptr, "https://test@test/"},
                      href_case{"https://:@test", nullptr, "https://test/"},
                      href_case{"non-special://test:@test/x", nullptr, "non-special://test@test/x"},
                      href_case{"http://&a:foo(b]c@d:2/", nullptr, "http://&a:foo(b%5Dc@d:2/"},
                      href_case{"http://::@c@d:2", nullptr, "http://:%3A%40c@d:2/"},
                      href_case{"http://a@b@c@d", nullptr, "http://a%40b%40c@d/"},
                      href_case{"http://foo.com:b@d/", nullptr, "http://foo.com:b@d/"},
                      href_case{"http://@www.example.com", nullptr, "http://www.example.com/"},
                      href_case{"http:\\\\a\\b:c\\d@foo.com\\", nullptr, "http://a/b:c/d@foo.com/"},
                      href_case{"http://%25DOMAIN:foobar@foodomain.com/", nullptr,
                                "http://%25DOMAIN:foobar@foodomain.com/"},
                      href_case{"http://f:/c", nullptr, "http://f/c"},
                      href_case{"http://f:00000000000000/c", nullptr, "http://f:0/c"},
                      href_case{"http://f:00000000000000000000080/c", nullptr, "http://f/c"},
                      href_case{"httpa://foo:80/", nullptr, "httpa://foo:80/"},
                      href_case{"https://foo:80/", nullptr, "https://foo:80/"},
                      href_case{"ftp://foo:21/", nullptr, "ftp://foo/"},
                      href_case{"ws://foo:80/", nullptr, "ws://foo/"},
                      href_case{"wss://foo:443/", nullptr, "wss://foo/"},
                      href_case{"http://Ｇｏ.com", nullptr, "http://go.com/"},
                      href_case{"http://%41.com", nullptr, "http://a.com/"},
                      href_case{"http://你好你好", nullptr, "http://xn--6qqa088eba/"},
                      href_case{"http://example.com.", nullptr, "http://example.com./"},
                      href_case{"sc://ñ?x", nullptr, "sc://%C3%B1?x"},
                      href_case{"sc://%/", nullptr, "sc://%/"},
                      href_case{"foo://", nullptr, "foo://"},
                      href_case{"foo://///////", nullptr, "foo://///////"}));

// IPv4 in every number form and IPv6 compression.
INSTANTIATE_TEST_SUITE_P(
    addresses, accepted,
    ::testing::Values(href_case{"http://0x7f000001/", nullptr, "http://127.0.0.1/"},
                      href_case{"http://192.0x00A80001", nullptr, "http://192.168.0.1/"},
                      href_case{"http://192.168.257", nullptr, "http://192.168.1.1/"},
                      href_case{"http://0300.0250.0.01", nullptr, "http://192.168.0.1/"},
                      href_case{"http://4294967295", nullptr, "http://255.255.255.255/"},
                      href_case{"http://256", nullptr, "http://0.0.1.0/"},
                      href_case{"http://0x.0x.0", nullptr, "http://0.0.0.0/"},
                      href_case{"http://1.2.3.4.", nullptr, "http://1.2.3.4/"},
                      href_case{"http://１２７.0.0.1", nullptr, "http://127.0.0.1/"},
                      href_case{"http://1.2.3.4..", nullptr, "http://1.2.3.4../"},
                      href_case{"sc://1.2.3.4.5", nullptr, "sc://1.2.3.4.5"},
                      href_case{"http://[1:0::]", nullptr, "http://[1::]/"},
                      href_case{"http://[0:0:0:0:0:0:13.1.68.3]", nullptr, "http://[::d01:4403]/"},
                      href_case{"http://[::127.0.0.1]", nullptr, "http://[::7f00:1]/"},
                      href_case{"http://[2001::1]:80", nullptr, "http://[2001::1]/"},
                      href_case{"http://[0:0:0:0:0:0:0:1]", nullptr, "http://[::1]/"},
                      href_case{"http://[1:0:0:2:0:0:0:3]", nullptr, "http://[1:0:0:2::3]/"},
                      href_case{"http://[1:0:0:2:0:0:3:4]", nullptr, "http://[1::2:0:0:3:4]/"},
                      href_case{"http://[1:2:3:4:5:6:0:8]", nullptr, "http://[1:2:3:4:5:6:0:8]/"},
                      href_case{"http://[ABCD:EF01::]", nullptr, "http://[abcd:ef01::]/"},
                      href_case{"sc://[::1]/", nullptr, "sc://[::1]/"}));

// Paths: dot segments, percent-encoding, the "/." guard and opaque paths.
INSTANTIATE_TEST_SUITE_P(
    paths, accepted,
    ::testing::Values(
        href_case{"http://example.com/foo/%2e%2", nullptr, "http://example.com/foo/%2e%2"},
        href_case{"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", nullptr,
                  "http://example.com/%2e.bar"},
        href_case{"http://example.com////../..", nullptr, "http://example.com//"},
        href_case{"http://example.com/foo/bar//../..", nullptr, "http://example.com/foo/"},
        href_case{"http://example.com/foo/bar//..", nullptr, "http://example.com/foo/bar/"},
        href_case{"http://example.com/foo/../../../ton", nullptr, "http://example.com/ton"},
        href_case{"http://example.com/foo/.", nullptr, "http://example.com/foo/"},
        href_case{"http://example.com/./.foo", nullptr, "http://example.com/.foo"},
        href_case{"http://example.com\\\\foo\\\\bar", nullptr, "http://example.com//foo//bar"},
        href_case{"http://example.com/foo\t\u0091%91", nullptr, "http://example.com/foo%C2%91%91"},
        href_case{"http://example.com/你好你好", nullptr,
                  "http://example.com/%E4%BD%A0%E5%A5%BD%E4%BD%A0%E5%A5%BD"},
        href_case{"http://example.com/\xEF\xBB\xBF/foo", nullptr,
                  "http://example.com/%EF%BB%BF/foo"},
        href_case{"http://example.com/a^b`c{d}e|f", nullptr,
                  "http://example.com/a%5Eb%60c%7Bd%7De|f"},
        href_case{"sc://x/a\\b/..", nullptr, "sc://x/"},
        href_case{"non-special:/.//", nullptr, "non-special:/.//"},
        href_case{"non-special:/..//", nullptr, "non-special:/.//"},
        href_case{"non-special:/a/..//", nullptr, "non-special:/.//"},
        href_case{"non-special:/../path", nullptr, "non-special:/path"},
        href_case{"sc:\\../", nullptr, "sc:\\../"},
        href_case{"sc::a@example.net", nullptr, "sc::a@example.net"},
        href_case{"lolscheme:x x#x x", nullptr, "lolscheme:x x#x%20x"},
        href_case{"non-special:opaque  ?hi", nullptr, "non-special:opaque %20?hi"},
        href_case{"non-special:opaque  #hi", nullptr, "non-special:opaque %20#hi"},
        href_case{"data:test# »", nullptr, "data:test#%20%C2%BB"},
        href_case{"a:\t foo.com", nullptr, "a: foo.com"},
        href_case{"javascript:alert(1)", nullptr, "javascript:alert(1)"},
        href_case{"about:blank", nullptr, "about:blank"}));

// Queries and fragments with their different encode sets.
INSTANTIATE_TEST_SUITE_P(
    query_and_fragment, accepted,
    ::testing::Values(href_case{"http://f:21/ b ? d # e ", "http://example.org/",
                                "http://f:21/%20b%20?%20d%20#%20e"},
                      href_case{"http://example.org/test?\"'<>`", nullptr,
                                "http://example.org/test?%22%27%3C%3E`"},
                      href_case{"sc://x/test?\"'<>`", nullptr, "sc://x/test?%22'%3C%3E`"},
                      href_case{"http://x/#\"'<>` {}", nullptr, "http://x/#%22'%3C%3E%60%20{}"},
                      href_case{"http://foo/path;a??e#f#g", nullptr, "http://foo/path;a??e#f#g"},
                      href_case{"http://foo/abcd#foo?bar", nullptr, "http://foo/abcd#foo?bar"},
                      href_case{"http://www.google.com/foo?bar=baz# »", nullptr,
                                "http://www.google.com/foo?bar=baz#%20%C2%BB"}));

// File URLs: hosts, localhost and the Windows drive letter rules.
INSTANTIATE_TEST_SUITE_P(
    file, accepted,
    ::testing::Values(
        href_case{"file://localhost", nullptr, "file:///"},
        href_case{"file://LOCALHOST/test", nullptr, "file:///test"},
        href_case{"file://test", nullptr, "file://test/"},
        href_case{"file://spider///", nullptr, "file://spider///"},
        href_case{"file:\\\\localhost//", nullptr, "file:////"},
        href_case{"file://localhost//a//../..//", nullptr, "file://///"},
        href_case{"file:a", "http://www.example.com/test", "file:///a"},
        href_case{"file:?q=v", "http://www.example.com/test", "file:///?q=v"},
        href_case{"file:..", "http://www.example.com/test", "file:///"},
        href_case{"/////mouse", "file:///elephant", "file://///mouse"},
        href_case{"\\//pig", "file://lion/", "file:///pig"},
        href_case{"/..//localhost//pig", "file://lion/", "file://lion//localhost//pig"},
        href_case{"file://", "file://ape/", "file:///"},
        href_case{"/rooibos", "file://tea/", "file://tea/rooibos"},
        href_case{"/?chai", "file://tea/", "file://tea/?chai"},
        href_case{"C|", "file://host/dir/file", "file://host/C:"},
        href_case{"C|#", "file://host/dir/file", "file://host/C:#"},
        href_case{"/C|\\", "file://host/dir/file", "file://host/C:/"},
        href_case{"//C|/", "file://host/dir/file", "file:///C:/"},
        href_case{"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
        href_case{"  File:c|////foo\\bar.html", "file:///tmp/mock/path",
                  "file:///c:////foo/bar.html"},
        href_case{"test", "file:///tmp/mock/path", "file:///tmp/mock/test"},
        href_case{"?x", "file:///tmp/mock/path?y", "file:///tmp/mock/path?x"},
        href_case{"", "file:///tmp/mock/path?y", "file:///tmp/mock/path?y"},
        href_case{"file:///C:/..", nullptr, "file:///C:/"},
        href_case{"file:///C:/a/b/c/../../../", nullptr, "file:///C:/"},
        href_case{"/", "file:///C:/a/b", "file:///C:/"},
        href_case{"//d:", "file:///C:/a/b", "file:///d:"},
        href_case{"//d:/..", "file:///C:/a/b", "file:///d:/"},
        href_case{"file:///./y:", nullptr, "file:///y:"}));

struct failure_case {
  const char* input;
  const char* base;
  const char* message;
};

void PrintTo(const failure_case& c, std::ostream* os) {
  *os << '"' << c.input << "\" against " << (c.base != nullptr ? c.base : "(none)");
}

class refused : public ::testing::TestWithParam<failure_case> {};

TEST_P(refused, fails_with_expected_message) {
  const auto& c = GetParam();
  const auto u = parse_with(c.input, c.base);
  ASSERT_FALSE(u.has_value()) << "parsed as " << u->href();
  EXPECT_EQ(u.error().message, c.message);
  EXPECT_EQ(u.error().kind, orl::error_kind::parse);
}

INSTANTIATE_TEST_SUITE_P(
    public_origin_values, refused,
    ::testing::Values(failure_case{"", nullptr, "relative URL without a base"},
                      failure_case{"example.test", nullptr, "relative URL without a base"},
                      failure_case{"https://", nullptr, "empty host"},
                      failure_case{"https://example.test:99999", nullptr, "invalid port number"},
                      failure_case{"https://256.0.0.1", nullptr, "invalid IPv4 address"},
                      failure_case{"https://[::1", nullptr, "invalid IPv6 address"},
                      failure_case{"https://exa mple.test", nullptr,
                                   "invalid international domain name"}));

INSTANTIATE_TEST_SUITE_P(
    standard_examples, refused,
    ::testing::Values(failure_case{"https://ex ample.org/", nullptr,
                                   "invalid international domain name"},
                      failure_case{"example", nullptr, "relative URL without a base"},
                      failure_case{"https://example.com:demo", nullptr, "invalid port number"},
                      failure_case{"http://[www.example.com]/", nullptr, "invalid IPv6 address"}));

INSTANTIATE_TEST_SUITE_P(
    every_class, refused,
    ::testing::Values(
        // No scheme, or a base that cannot take relative references.
        failure_case{"//x", nullptr, "relative URL without a base"},
        failure_case{"x", "about:blank", "relative URL with a base that has an opaque path"},
        // Missing hosts, also after credentials or before a port.
        failure_case{"http://user:pass@/", nullptr, "empty host"},
        failure_case{"http://user@/www.example.com", nullptr, "empty host"},
        failure_case{"http:@:www.example.com", nullptr, "empty host"},
        failure_case{"http://:80/", nullptr, "empty host"},
        failure_case{"sc://@/", nullptr, "empty host"},
        failure_case{"sc://:12/", nullptr, "empty host"},
        failure_case{"sc://te@s:t@/", nullptr, "empty host"},
        // Ports.
        failure_case{"http://f:b/c", nullptr, "invalid port number"},
        failure_case{"http://f: /c", nullptr, "invalid port number"},
        failure_case{"http://f:999999/c", nullptr, "invalid port number"},
        failure_case{"http://f:65536/c", nullptr, "invalid port number"},
        failure_case{"non-special://f:999999/c", nullptr, "invalid port number"},
        failure_case{"http://foo:-80/", nullptr, "invalid port number"},
        failure_case{"http://[1::2]:3:4", nullptr, "invalid port number"},
        // Domains that IDNA processing refuses, or that hold forbidden code points.
        failure_case{"http://hello%00", nullptr, "invalid international domain name"},
        failure_case{"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", nullptr,
                     "invalid international domain name"},
        failure_case{"http://%zz%66%a.com", nullptr, "invalid international domain name"},
        failure_case{"http://%5B::1]", nullptr, "invalid international domain name"},
        failure_case{"http://a<b", nullptr, "invalid international domain name"},
        failure_case{"http://\xC3\xA0.b.c.xn--pokxncvks", nullptr,
                     "invalid international domain name"},
        failure_case{"https://example.com%80/", nullptr, "invalid international domain name"},
        failure_case{"https://a\xD7\x90.test/", nullptr, "invalid international domain name"},
        failure_case{"https://a\xE2\x80\x8D"
                     "b.test/",
                     nullptr, "invalid international domain name"},
        failure_case{"https://%C2%AD/", nullptr, "invalid international domain name"},
        // Opaque hosts with forbidden code points.
        failure_case{"sc:// /", nullptr, "invalid domain character"},
        failure_case{"sc://a<b/", nullptr, "invalid domain character"},
        failure_case{"sc://\\/", nullptr, "invalid domain character"},
        failure_case{"sc://]/", nullptr, "invalid domain character"},
        failure_case{"sc://a^b/", nullptr, "invalid domain character"},
        // Hosts that end in a number but are no IPv4 address.
        failure_case{"http://4294967296", nullptr, "invalid IPv4 address"},
        failure_case{"http://0xffffffff1", nullptr, "invalid IPv4 address"},
        failure_case{"http://192.168.0.257", nullptr, "invalid IPv4 address"},
        failure_case{"http://1.2.3.4.5", nullptr, "invalid IPv4 address"},
        failure_case{"http://1.2.3.09", nullptr, "invalid IPv4 address"},
        failure_case{"http://foo.09", nullptr, "invalid IPv4 address"},
        failure_case{"http://foo.0x4", nullptr, "invalid IPv4 address"},
        failure_case{"http://0..0x300/", nullptr, "invalid IPv4 address"},
        failure_case{"http://10.0.0.0x100000000", nullptr, "invalid IPv4 address"},
        // Bracketed hosts that are no IPv6 address.
        failure_case{"http://[1:2:3:4:5:6:7:8:9]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[1:2:3:4:5:6:7]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[::1::]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[:1]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[1:]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[::1.2.3.]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[::1.2.3.4x]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[::01.2.3.4]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[::256.2.3.4]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[1:2:3:4:5:6:7:1.2.3.4]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[::%31]", nullptr, "invalid IPv6 address"},
        failure_case{"http://[12345::]", nullptr, "invalid IPv6 address"},
        failure_case{"sc://[/", nullptr, "invalid IPv6 address"}));

// Every getter on URLs that exercise each component.
struct components_case {
  const char* input;
  const char* protocol;
  const char* username;
  const char* password;
  const char* host;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
};

void PrintTo(const components_case& c, std::ostream* os) {
  *os << '"' << c.input << '"';
}

class components : public ::testing::TestWithParam<components_case> {};

TEST_P(components, match_the_url_api_getters) {
  const auto& c = GetParam();
  const auto u = parse(c.input);
  ASSERT_TRUE(u.has_value()) << u.error().message;
  EXPECT_EQ(u->protocol(), c.protocol);
  EXPECT_EQ(u->username(), c.username);
  EXPECT_EQ(u->password(), c.password);
  EXPECT_EQ(u->host(), c.host);
  EXPECT_EQ(u->hostname(), c.hostname);
  EXPECT_EQ(u->port_string(), c.port);
  EXPECT_EQ(u->pathname(), c.pathname);
  EXPECT_EQ(u->search(), c.search);
  EXPECT_EQ(u->hash(), c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    all, components,
    ::testing::Values(
        components_case{"https://u:p@Example.TEST:8443/a/b?q=1#f", "https:", "u", "p",
                        "example.test:8443", "example.test", "8443", "/a/b", "?q=1", "#f"},
        components_case{"https://u:@h/", "https:", "u", "", "h", "h", "", "/", "", ""},
        components_case{"https://:p@h/", "https:", "", "p", "h", "h", "", "/", "", ""},
        components_case{"https://h:443/?#", "https:", "", "", "h", "h", "", "/", "", ""},
        components_case{"http://[::1]:81/x", "http:", "", "", "[::1]:81", "[::1]", "81", "/x", "",
                        ""},
        components_case{"sc://h", "sc:", "", "", "h", "h", "", "", "", ""},
        components_case{"sc:opaque?q#f", "sc:", "", "", "", "", "", "opaque", "?q", "#f"},
        components_case{"sc:/.//p?q", "sc:", "", "", "", "", "", "//p", "?q", ""},
        components_case{"file:///C:/x", "file:", "", "", "", "", "", "/C:/x", "", ""}));

TEST(url_record, distinguishes_absent_and_empty_query_and_fragment) {
  const auto none = parse("https://h/p");
  const auto empty = parse("https://h/p?#");
  const auto full = parse("https://h/p?a#b");
  ASSERT_TRUE(none && empty && full);
  EXPECT_FALSE(none->query().has_value());
  EXPECT_FALSE(none->fragment().has_value());
  ASSERT_TRUE(empty->query().has_value());
  EXPECT_EQ(*empty->query(), "");
  ASSERT_TRUE(empty->fragment().has_value());
  EXPECT_EQ(*empty->fragment(), "");
  EXPECT_EQ(full->query(), std::optional<std::string_view>("a"));
  EXPECT_EQ(full->fragment(), std::optional<std::string_view>("b"));
}

TEST(url_record, keeps_host_kind_port_and_path_kind) {
  struct row {
    const char* input;
    std::optional<orl::url::host_kind> kind;  // nullopt: the URL has no host
    std::optional<std::uint16_t> port;
    bool opaque_path;
    bool special;
  };
  const row rows[] = {
      {"https://example.test:8443/", orl::url::host_kind::domain, 8443, false, true},
      {"https://example.test:443/", orl::url::host_kind::domain, std::nullopt, false, true},
      {"https://10.0.0.1/", orl::url::host_kind::ipv4, std::nullopt, false, true},
      {"https://[::1]/", orl::url::host_kind::ipv6, std::nullopt, false, true},
      {"sc://h:1/", orl::url::host_kind::opaque, 1, false, false},
      {"sc:///x", orl::url::host_kind::empty, std::nullopt, false, false},
      {"file:///x", orl::url::host_kind::empty, std::nullopt, false, true},
      {"sc:/x", std::nullopt, std::nullopt, false, false},
      {"mailto:a@b", std::nullopt, std::nullopt, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    const auto u = parse(r.input);
    ASSERT_TRUE(u.has_value()) << u.error().message;
    const auto h = u->host_record();
    ASSERT_EQ(h.has_value(), r.kind.has_value());
    if (h) {
      EXPECT_EQ(h->kind, *r.kind);
    }
    EXPECT_EQ(u->port(), r.port);
    EXPECT_EQ(u->has_opaque_path(), r.opaque_path);
    EXPECT_EQ(u->is_special(), r.special);
  }
}

TEST(url_record, copies_and_moves_keep_every_component) {
  const auto parsed = parse("https://u:p@example.test:8443/a?b#c");
  ASSERT_TRUE(parsed.has_value());
  orl::url::url copy = *parsed;
  const orl::url::url moved = std::move(copy);
  EXPECT_EQ(moved.href(), parsed->href());
  EXPECT_EQ(moved.password(), "p");
  EXPECT_EQ(moved.host(), "example.test:8443");
  EXPECT_EQ(moved.search(), "?b");
  EXPECT_EQ(moved.hash(), "#c");
}

// Byte strings that are no clean text still give a defined result.
TEST(hostile_input, invalid_utf8_reads_as_replacement_characters) {
  struct row {
    std::string input;
    const char* href;
  };
  const row rows[] = {
      {"https://x/\xFF", "https://x/%EF%BF%BD"},
      {"https://x/?\xC3", "https://x/?%EF%BF%BD"},
      {"https://x/#\xED\xA0\x80", "https://x/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://x/\xF0\x9F\x98", "https://x/%EF%BF%BD"},
      {"https://x/\xC0\xAF", "https://x/%EF%BF%BD%EF%BF%BD"},
      // Decoding comes before tab removal: the tab must not join the two bytes into "é".
      {"https://x/\xC3\t\xA9", "https://x/%EF%BF%BD%EF%BF%BD"},
      {"sc:\xFE", "sc:%EF%BF%BD"},
  };
  for (const auto& r : rows) {
    const auto u = parse(r.input);
    ASSERT_TRUE(u.has_value()) << u.error().message;
    EXPECT_EQ(u->href(), r.href);
  }
  const auto bad_host = parse(
      "https://ex\xFF"
      "ample.test/");
  ASSERT_FALSE(bad_host.has_value());
  EXPECT_EQ(bad_host.error().message, "invalid international domain name");
}

TEST(hostile_input, nul_bytes_are_ordinary_code_points) {
  using namespace std::string_literals;
  const auto path = parse("https://x/a\0b?c\0d#e\0f"s);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->href(), "https://x/a%00b?c%00d#e%00f");
  const auto host = parse("https://a\0b/"s);
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error().message, "invalid international domain name");
  const auto opaque = parse("sc://a\0b/"s);
  ASSERT_FALSE(opaque.has_value());
  EXPECT_EQ(opaque.error().message, "invalid domain character");
}

TEST(hostile_input, huge_inputs_parse) {
  const std::string long_path = "https://example.test/" + std::string(4 << 20, 'a');
  const auto u = parse(long_path);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->pathname().size(), (4u << 20) + 1);

  std::string dots = "https://example.test";
  for (int i = 0; i < 200000; ++i)
    dots += "/x/..";
  const auto d = parse(dots);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->href(), "https://example.test/");

  std::string ats = "https://";
  for (int i = 0; i < 100000; ++i)
    ats += ":@";
  ats += "h/";
  const auto a = parse(ats);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->hostname(), "h");

  const auto long_label = parse("https://" + std::string(100000, 'a') + "\xC3\xA9.test/");
  EXPECT_TRUE(long_label.has_value() || !long_label.error().message.empty());

  const auto long_port = parse("https://h:" + std::string(100000, '0') + "443/");
  ASSERT_TRUE(long_port.has_value());
  EXPECT_EQ(long_port->href(), "https://h/");
}

}  // namespace
