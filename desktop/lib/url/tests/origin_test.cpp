// Origins of URLs: tuple and opaque origins, their serialization and equality.

#include <gtest/gtest.h>

#include <string>

#include "orl/url/url.hpp"

namespace {

using orl::url::origin;
using orl::url::parse;

origin origin_of(const char* input) {
  const auto u = parse(input);
  EXPECT_TRUE(u.has_value()) << input << ": " << u.error().message;
  return u ? u->get_origin() : origin::make_opaque();
}

TEST(origin, serializes_tuples_and_opaque_origins) {
  struct row {
    const char* input;
    const char* serialized;
  };
  const row rows[] = {
      {"https://example.test", "https://example.test"},
      {"https://example.test:443/x", "https://example.test"},
      {"https://example.test:8443/", "https://example.test:8443"},
      {"https://user:pass@EXAMPLE.test/p?q#f", "https://example.test"},
      {"http://example.test:80/", "http://example.test"},
      {"ws://example.test:81/", "ws://example.test:81"},
      {"wss://[::1]/", "wss://[::1]"},
      {"ftp://10.0.0.1:21/", "ftp://10.0.0.1"},
      {"blob:https://example.test:443/uuid", "https://example.test"},
      {"blob:http://example.test:8080/uuid", "http://example.test:8080"},
      {"blob:file:///x", "null"},
      {"blob:ftp://example.test/", "null"},
      {"blob:blob:https://example.test/", "null"},
      {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/html,hi", "null"},
      {"about:blank", "null"},
      {"sc://example.test/", "null"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    EXPECT_EQ(origin_of(r.input).serialize(), r.serialized);
    const auto u = parse(r.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->origin_serialized(), r.serialized);
  }
}

TEST(origin, tuple_fills_in_the_default_port) {
  const origin o = origin_of("https://example.test/");
  ASSERT_FALSE(o.is_opaque());
  EXPECT_EQ(o.scheme(), "https");
  EXPECT_EQ(o.host().kind, orl::url::host_kind::domain);
  EXPECT_EQ(o.host().text, "example.test");
  EXPECT_EQ(o.port(), 443);
  EXPECT_EQ(origin_of("https://example.test:8443/").port(), 8443);
  EXPECT_EQ(origin_of("ftp://example.test/").port(), 21);
  EXPECT_EQ(origin_of("ws://example.test/").port(), 80);
}

TEST(origin, tuple_equality_compares_scheme_host_and_port) {
  struct row {
    const char* a;
    const char* b;
    bool equal;
    const char* why;
  };
  const row rows[] = {
      {"https://example.test:8443/login", "https://EXAMPLE.test:8443/a?b#c", true, "case of host"},
      {"https://example.test/", "https://example.test:443/settings", true, "default port"},
      {"https://u:p@example.test/", "https://example.test/", true, "credentials are no part"},
      {"https://example.test:8443/", "https://example.test/", false, "port 443 differs"},
      {"https://example.test:8443/", "http://example.test:8443/", false, "scheme"},
      {"ws://example.test/", "http://example.test/", false, "same port, other scheme"},
      {"https://example.test/", "https://other.test/", false, "host"},
      {"https://example.test/", "https://sub.example.test/", false, "no related-host matching"},
      {"https://127.0.0.1/", "https://localhost/", false, "hosts are never resolved"},
      {"https://[::1]:8443/", "https://[0:0:0:0:0:0:0:1]:8443/", true, "same IPv6 address"},
      {"https://127.1/", "https://0x7f.0.0.1/", true, "same IPv4 address"},
      {"https://[::7f00:1]/", "https://127.0.0.1/", false, "IPv6 is not IPv4"},
      {"https://example.test/", "blob:https://example.test/uuid", true, "blob takes the inner"},
      {"https://example.test/", "blob:https://other.test/uuid", false, "blob of another origin"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b + ": " + r.why);
    EXPECT_EQ(origin_of(r.a) == origin_of(r.b), r.equal);
    EXPECT_EQ(origin_of(r.b) == origin_of(r.a), r.equal);
  }
}

TEST(origin, opaque_origin_equals_only_itself_and_its_copies) {
  const origin a = origin::make_opaque();
  const origin b = origin::make_opaque();
  const origin a_copy = a;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(a.is_opaque());
  EXPECT_EQ(a, a_copy);
  EXPECT_FALSE(a == b);
  // Each computation of a URL's opaque origin is a new one.
  const auto data = parse("data:text/plain,x");
  ASSERT_TRUE(data.has_value());
  EXPECT_FALSE(data->get_origin() == data->get_origin());
  // A tuple never equals an opaque origin, in either order.
  const origin tuple = origin_of("https://example.test/");
  EXPECT_FALSE(tuple == a);
  EXPECT_FALSE(a == tuple);
  EXPECT_EQ(a.serialize(), "null");
}

TEST(default_port, covers_the_special_schemes) {
  EXPECT_EQ(orl::url::default_port("http"), 80);
  EXPECT_EQ(orl::url::default_port("ws"), 80);
  EXPECT_EQ(orl::url::default_port("https"), 443);
  EXPECT_EQ(orl::url::default_port("wss"), 443);
  EXPECT_EQ(orl::url::default_port("ftp"), 21);
  EXPECT_EQ(orl::url::default_port("file"), std::nullopt);
  EXPECT_EQ(orl::url::default_port("HTTP"), std::nullopt);
  EXPECT_EQ(orl::url::default_port("sc"), std::nullopt);
}

TEST(host, serializes_each_kind) {
  const auto v6 = parse("http://[1:0:0:2::3]/");
  const auto v4 = parse("http://0xC0.168.1/");
  ASSERT_TRUE(v6 && v4);
  EXPECT_EQ(v6->host_record()->serialize(), "[1:0:0:2::3]");
  EXPECT_EQ(v6->host_record()->ipv6, (std::array<std::uint16_t, 8>{1, 0, 0, 2, 0, 0, 0, 3}));
  EXPECT_EQ(v4->host_record()->serialize(), "192.168.0.1");
  EXPECT_EQ(v4->host_record()->ipv4, 0xC0A80001u);
  orl::url::host built;
  built.kind = orl::url::host_kind::ipv6;
  built.ipv6 = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(built.serialize(), "[::1]");
}

}  // namespace
