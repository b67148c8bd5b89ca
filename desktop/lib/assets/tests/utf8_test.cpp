/*
 * Runs two tables of strings through repair_utf8 and percent_decode_utf8 and compares the whole
 * output. Both suites share one case type, and the second shows that repair also applies to bytes
 * that arrive percent-encoded.
 */
#include <gtest/gtest.h>

#include "orl/url/text.hpp"

// The text repair the asset lookup relies on: request names are percent-decoded as UTF-8 text and
// documents are served repaired.
namespace orl::assets {
namespace {

using orl::url::percent_decode_utf8;

// U+FFFD in UTF-8. As a plain pointer it cannot be added to another literal, so the rows build a
// std::string first.
constexpr const char* fffd = "\xef\xbf\xbd";

struct text_case {
  const char* reason;
  std::string input;
  std::string expected;
};

class sanitize_test : public ::testing::TestWithParam<text_case> {};

TEST_P(sanitize_test, replaces_each_maximal_ill_formed_subpart) {
  EXPECT_EQ(orl::url::repair_utf8(GetParam().input), GetParam().expected) << GetParam().reason;
}

// E2 82 is a valid start of a three-byte form, so cutting it short costs one replacement. In E0 80
// AF the 80 may not follow E0, so no two bytes belong together and each is replaced, giving three.
// The NUL row passes a length of 3, as the literal would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    utf8, sanitize_test,
    ::testing::Values(
        text_case{"ASCII passes", "abc", "abc"},
        text_case{"two-, three- and four-byte forms pass", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80",
                  "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"},
        text_case{"a lone continuation byte", "a\x80z", std::string("a") + fffd + "z"},
        text_case{"bytes that never occur", "\xc0\xc1\xf5\xff",
                  std::string(fffd) + fffd + fffd + fffd},
        text_case{"a truncated three-byte form is one replacement", "\xe2\x82z",
                  std::string(fffd) + "z"},
        text_case{"a truncated form at the end", "a\xf0\x9f\x98", std::string("a") + fffd},
        text_case{"overlong three-byte form", "\xe0\x80\xaf", std::string(fffd) + fffd + fffd},
        text_case{"surrogates are ill-formed", "\xed\xa0\x80", std::string(fffd) + fffd + fffd},
        text_case{"beyond U+10FFFF", "\xf4\x90\x80\x80", std::string(fffd) + fffd + fffd + fffd},
        text_case{"a NUL byte is valid", std::string("a\0b", 3), std::string("a\0b", 3)}));

class percent_test : public ::testing::TestWithParam<text_case> {};

TEST_P(percent_test, decodes_then_sanitizes) {
  EXPECT_EQ(percent_decode_utf8(GetParam().input), GetParam().expected) << GetParam().reason;
}

// Escapes become bytes before the repair: C3 and BC repaired one at a time would give two U+FFFD
// instead of one letter. Decoding is a single pass, so %2541 yields a percent followed by the
// literal 41.
INSTANTIATE_TEST_SUITE_P(
    percent, percent_test,
    ::testing::Values(text_case{"letters", "/%69ndex", "/index"},
                      text_case{"upper and lower hex", "%2f%2F", "//"},
                      text_case{"UTF-8 bytes", "%C3%BC", "\xc3\xbc"},
                      text_case{"an invalid byte becomes U+FFFD", "a%FFb",
                                std::string("a") + fffd + "b"},
                      text_case{"a lone percent stays", "100%", "100%"},
                      text_case{"one digit then the end", "%4", "%4"},
                      text_case{"a non-hex digit", "%4g%zz", "%4g%zz"},
                      text_case{"a decoded percent is not decoded again", "%2541", "%41"},
                      text_case{"a NUL byte", "a%00b", std::string("a\0b", 3)}));

}  // namespace
}  // namespace orl::assets
