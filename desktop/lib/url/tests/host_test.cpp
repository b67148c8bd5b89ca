// Host parsing in depth: UTS #46 processing with the URL Standard's options, percent-decoding
// before it, and the line between domains and IPv4 addresses.

#include <gtest/gtest.h>

#include <string>

#include "orl/url/url.hpp"

namespace {

struct host_case {
  const char* input;     // written as the host of an https URL
  const char* hostname;  // nullptr: the URL fails with "invalid international domain name"
  const char* why;
};

void PrintTo(const host_case& c, std::ostream* os) {
  *os << '"' << c.input << "\" (" << c.why << ')';
}

class domain_to_ascii : public ::testing::TestWithParam<host_case> {};

TEST_P(domain_to_ascii, gives_the_expected_hostname) {
  const auto& c = GetParam();
  const auto u = orl::url::parse(std::string("https://") + c.input + "/");
  if (c.hostname == nullptr) {
    ASSERT_FALSE(u.has_value()) << "parsed as " << u->href();
    EXPECT_EQ(u.error().message, "invalid international domain name");
    return;
  }
  ASSERT_TRUE(u.has_value()) << u.error().message;
  EXPECT_EQ(u->hostname(), c.hostname);
  EXPECT_EQ(u->host_record()->kind, orl::url::host_kind::domain);
}

INSTANTIATE_TEST_SUITE_P(
    uts46, domain_to_ascii,
    ::testing::Values(
        host_case{"faß.ExAmPlE", "xn--fa-hia.example", "nontransitional: ß is kept"},
        host_case{"XN--fa-HIA.example", "xn--fa-hia.example", "Punycode input is lower-cased"},
        host_case{"xn--ls8h", "xn--ls8h", "valid Punycode stays"},
        host_case{"faß.example.", "xn--fa-hia.example.", "trailing dot kept"},
        host_case{"ß..b", "xn--zca..b", "empty labels allowed (VerifyDnsLength off)"},
        host_case{"-ß-.test", "xn-----gia.test", "edge hyphens allowed (CheckHyphens off)"},
        host_case{"ab--c.test", "ab--c.test", "hyphens in 3rd and 4th place allowed"},
        host_case{"Ⅷ.test", "viii.test", "compatibility mapping"},
        host_case{"ａｂｃ。test", "abc.test", "full-width letters and ideographic full stop"},
        host_case{"ab%E2%80%8Bc", "abc", "percent-decoded zero-width space is mapped away"},
        host_case{"a%C2%ADb", "ab", "soft hyphen is mapped away"},
        host_case{"пример.испытание", "xn--e1afmkfd.xn--80akhbyknj4f", "Cyrillic"},
        host_case{"%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.test", "xn--e1afmkfd.test",
                  "percent-encoded UTF-8"},
        host_case{"xn--xn---epa.test", "xn--xn---epa.test", "an ASCII domain is only lower-cased"},
        host_case{"XN--AB--C.test", "xn--ab--c.test", "even with invalid Punycode"},
        host_case{"xn--a", "xn--a", "or Punycode of a disallowed code point"},
        host_case{"xn--", "xn--", "or an empty Punycode label"},
        host_case{"xn--xn---epa.\xC3\xBC", nullptr, "Punycode that decodes to an xn-- label"},
        host_case{"xn--ab--c.\xC3\xBC", nullptr, "invalid Punycode beside a non-ASCII label"},
        host_case{"xn--ab-.\xC3\xBC", nullptr, "Punycode of ASCII only beside a non-ASCII label"},
        host_case{"xn--.\xC3\xBC", nullptr, "an empty Punycode label beside a non-ASCII one"},
        host_case{"a\xD7\x90.test", nullptr, "Bidi rule (CheckBidi on)"},
        host_case{"a\xE2\x80\x8D"
                  "b.test",
                  nullptr, "ZWJ without virama (CheckJoiners on)"},
        host_case{"%E2%80%8B", nullptr, "maps to the empty string"},
        host_case{"a%2fb", nullptr, "percent-decoded slash is forbidden"},
        host_case{"a%25b", nullptr, "percent-decoded percent sign is forbidden"},
        host_case{"%ef%bc%85%ef%bc%94%ef%bc%91", nullptr,
                  "full-width percent maps to a forbidden %"},
        host_case{"a%7Fb", nullptr, "DEL is forbidden"},
        host_case{"a%01b", nullptr, "C0 control is forbidden"},
        host_case{"a%ffb", nullptr, "invalid UTF-8 after decoding reads as U+FFFD"}));

TEST(host_parser, numbers_at_the_end_decide_ipv4) {
  struct row {
    const char* input;
    const char* href;  // nullptr: "invalid IPv4 address"
  };
  const row rows[] = {
      {"http://%31.2.3.4/", "http://1.2.3.4/"},                    // decoded before the IPv4 check
      {"http://1.2.3.4%2e/", "http://1.2.3.4/"},                   // one trailing dot is allowed
      {"http://０Ｘｃ０．０２５０．０１", "http://192.168.0.1/"},  // after IDNA mapping
      {"http://0x100.0/", nullptr},                                // a non-last part above 255
      {"http://1.256/", "http://1.0.1.0/"},                        // the last part fills the rest
      {"http://1.16777216/", nullptr},                             // ... but not beyond it
      {"http://foo.0x/", nullptr},                                 // "0x" alone is a number
      {"http://foo.0xg/", "http://foo.0xg/"},                      // not a number: a domain
      {"http://foo.1a/", "http://foo.1a/"},
      {"http://1.2.3.4.5/", nullptr},
      {"http://999999999999999999999/", nullptr},  // no overflow into a valid value
      {"file://1.2.3/x", "file://1.2.0.3/x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    const auto u = orl::url::parse(r.input);
    if (r.href == nullptr) {
      ASSERT_FALSE(u.has_value()) << u->href();
      EXPECT_EQ(u.error().message, "invalid IPv4 address");
    } else {
      ASSERT_TRUE(u.has_value()) << u.error().message;
      EXPECT_EQ(u->href(), r.href);
    }
  }
}

}  // namespace
