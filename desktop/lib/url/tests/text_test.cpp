// UTF-8 repair and percent-decoding, the text helpers other parts of the shell call.

#include "orl/url/text.hpp"

#include <gtest/gtest.h>

namespace {

// The three UTF-8 bytes of U+FFFD. As a std::string it lets the rows below join it to literals
// with +.
const std::string fffd = "\xEF\xBF\xBD";

// input and expected are std::string, not const char*, so a row can hold a NUL byte by giving its
// length, as in std::string("a\0b", 3).
struct text_case {
  const char* reason;
  std::string input;
  std::string expected;
};

// The count of replacements matters: E2 82 is a valid start of a sequence, so cut short it gives
// one U+FFFD, while 80 can never follow E0, so E0 80 AF gives three.
TEST(text, repair_replaces_each_maximal_ill_formed_subpart) {
  const text_case cases[] = {
      {"ASCII passes", "abc", "abc"},
      {"two-, three- and four-byte forms pass", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a NUL byte is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"bytes that never occur", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
      {"a truncated three-byte form is one replacement", "\xE2\x82z", fffd + "z"},
      {"a truncated form at the end", "a\xF0\x9F\x98", "a" + fffd},
      {"a lead byte cut short by another lead", "\xE2\xC3\xBC", fffd + "\xC3\xBC"},
      {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogates are ill-formed", "\xED\xA0\x80", fffd + fffd + fffd},
      {"the last code point passes", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orl::url::repair_utf8(c.input), c.expected) << c.reason;
    // Repair leaves a string unchanged exactly when it was valid, so one expected value serves
    // both checks.
    EXPECT_EQ(orl::url::is_valid_utf8(c.input), c.input == c.expected) << c.reason;
    // Starting from "x" shows that the text already in the output is kept.
    std::string appended = "x";
    orl::url::append_repaired_utf8(c.input, appended);
    EXPECT_EQ(appended, "x" + c.expected) << c.reason;
  }
}

// Decoding is a single pass: in "%2541" the triple %25 becomes a percent sign, and the 41 after it
// stays literal.
TEST(text, lenient_decoding_keeps_what_is_no_triple) {
  const text_case cases[] = {
      {"letters", "/%69ndex", "/index"},
      {"upper and lower hex", "%2f%2F", "//"},
      {"UTF-8 bytes stay bytes", "%C3%BC%FF", "\xC3\xBC\xFF"},
      {"a lone percent stays", "100%", "100%"},
      {"one digit then the end", "%4", "%4"},
      {"non-hex digits", "%4g%zz%1G", "%4g%zz%1G"},
      {"a decoded percent is not decoded again", "%2541", "%41"},
      {"a NUL byte", "a%00b", std::string("a\0b", 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orl::url::percent_decode(c.input), c.expected) << c.reason;
}

// Repair has to come after decoding. In the split row, 82 AC are ill-formed until %E2 is decoded
// in front of them.
TEST(text, decoding_as_text_repairs_the_decoded_bytes) {
  const text_case cases[] = {
      {"valid UTF-8", "%C3%BC", "\xC3\xBC"},
      {"an invalid byte becomes U+FFFD", "a%FFb", "a" + fffd + "b"},
      {"a literal invalid byte too", "a\xFF%41", "a" + fffd + "A"},
      {"a sequence split across a triple and a literal byte", "%E2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orl::url::percent_decode_utf8(c.input), c.expected) << c.reason;
}

// Length is judged before digits: "%g" has one character after the percent and counts as
// truncated, while "%4g" has two and is invalid.
TEST(text, strict_decoding_refuses_broken_escapes) {
  EXPECT_EQ(orl::url::percent_decode_strict("a%2Fb%00").value(), std::string("a/b\0", 4));
  EXPECT_EQ(orl::url::percent_decode_strict("").value(), "");
  const std::pair<const char*, const char*> refused[] = {
      {"%", "truncated percent escape"},    {"ab%4", "truncated percent escape"},
      {"%g", "truncated percent escape"},   {"%4g", "invalid percent escape"},
      {"%zz%41", "invalid percent escape"},
  };
  for (const auto& [input, message] : refused) {
    const auto decoded = orl::url::percent_decode_strict(input);
    // ASSERT rather than EXPECT, because error() below may only be read from a failed result.
    ASSERT_FALSE(decoded) << input;
    EXPECT_EQ(decoded.error().message, message) << input;
    EXPECT_EQ(decoded.error().kind, orl::error_kind::parse) << input;
  }
}

}  // namespace
