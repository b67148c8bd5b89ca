/*
 * Checks the semantic version parser, its printer and its ordering against fixed texts. Valid
 * texts must parse into the listed parts and print back to the same characters, while invalid ones
 * must fail with a parse error whose message holds a given fragment. The ordering tests parse
 * their texts first, stop if a parse fails, and only then compare the results in both directions
 * or for equal rank.
 */
#include "orl/semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orl::semver::identifier;
using orl::semver::parse;
using orl::semver::precedence;
using orl::semver::version;

// The braces of expected give major, minor, patch, pre-release ids and build ids, in that order.
// The reason is printed when a check fails, so it should tell one row from another.
struct valid_case {
  const char* text;
  version expected;
  const char* reason;
};

// The numeric flag is set by hand and not derived from the text, so the comparison also tests how
// the parser classifies an id: "0" is numeric, while "0a", "00a" and "-0" are not.
identifier num(const char* t) {
  return identifier{t, true};
}
identifier alpha(const char* t) {
  return identifier{t, false};
}

class semver_valid : public testing::TestWithParam<valid_case> {};

TEST_P(semver_valid, parses_into_parts_and_prints_back) {
  const valid_case& c = GetParam();
  auto v = parse(c.text);
  // The assertion ends the test on failure, so the dereferences below run only on a parsed
  // version; error() is evaluated only when there is an error to print.
  ASSERT_TRUE(v.has_value()) << c.reason << ": " << v.error().message;
  // Equality covers build ids as well as the other parts, so a parser that dropped the metadata
  // would fail here, although precedence would not notice.
  EXPECT_EQ(*v, c.expected) << c.reason;
  // Printing must give back every character. For "1.2.3+build.001" this shows that the build id is
  // kept as text, since a number would print as 1.
  EXPECT_EQ(orl::semver::to_string(*v), c.text) << c.reason;
}

// The first hyphen after the patch opens the pre-release and later ones belong to ids, so
// "1.2.3--" has the single id "-". A plus ends the pre-release, so in "1.0.0-x+y-z" the second
// hyphen is part of a build id. The largest major is 2^64 - 1, the last value that fits 64 bits.
INSTANTIATE_TEST_SUITE_P(
    grammar, semver_valid,
    testing::Values(
        valid_case{"1.0.0", {1, 0, 0, {}, {}}, "the shell's own version"},
        valid_case{"0.0.0", {0, 0, 0, {}, {}}, "a lone zero is not a leading zero"},
        valid_case{"10.20.30", {10, 20, 30, {}, {}}, "multi-digit parts"},
        valid_case{"18446744073709551615.0.0",
                   {18446744073709551615ull, 0, 0, {}, {}},
                   "largest 64-bit major"},
        valid_case{"1.2.3-alpha", {1, 2, 3, {alpha("alpha")}, {}}, "one alphanumeric id"},
        valid_case{"1.2.3-0", {1, 2, 3, {num("0")}, {}}, "numeric zero pre-release"},
        valid_case{"1.2.3-alpha.1.x-y",
                   {1, 2, 3, {alpha("alpha"), num("1"), alpha("x-y")}, {}},
                   "several ids, hyphen inside one"},
        valid_case{
            "1.2.3-0a", {1, 2, 3, {alpha("0a")}, {}}, "leading zero allowed in alphanumeric id"},
        valid_case{"1.2.3--", {1, 2, 3, {alpha("-")}, {}}, "an id made of a hyphen"},
        valid_case{"1.2.3-00a.-0",
                   {1, 2, 3, {alpha("00a"), alpha("-0")}, {}},
                   "ids with zeros that are not numeric"},
        valid_case{"1.2.3+build.001",
                   {1, 2, 3, {}, {"build", "001"}},
                   "leading zeros allowed in build metadata"},
        valid_case{"1.2.3-rc.1+sha.5114f85",
                   {1, 2, 3, {alpha("rc"), num("1")}, {"sha", "5114f85"}},
                   "pre-release and build metadata"},
        valid_case{"1.0.0+-", {1, 0, 0, {}, {"-"}}, "build id made of a hyphen"},
        valid_case{"1.0.0-x+y-z", {1, 0, 0, {alpha("x")}, {"y-z"}}, "hyphen after plus"}));

// message_part is a fragment and not the whole message, so wording around it may change without
// breaking a row.
struct invalid_case {
  const char* text;
  const char* message_part;
  const char* reason;
};

class semver_invalid : public testing::TestWithParam<invalid_case> {};

TEST_P(semver_invalid, fails_with_a_message) {
  const invalid_case& c = GetParam();
  auto v = parse(c.text);
  ASSERT_FALSE(v.has_value()) << c.reason << ": parsed " << c.text;
  // The kind is checked apart from the message, because callers can branch on it without reading
  // text.
  EXPECT_EQ(v.error().kind, orl::error_kind::parse);
  EXPECT_NE(v.error().message.find(c.message_part), std::string::npos)
      << c.reason << ": " << v.error().message;
}

// Each row has one defect, and the fragment shows which rule caught it. 18446744073709551616 is
// 2^64, one more than the largest major in the valid table. "1.2.3-01" fails for its leading zero,
// whereas "1.2.3-0a" is valid because the letter makes the id alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    grammar, semver_invalid,
    testing::Values(
        invalid_case{"", "expected major", "empty text"},
        invalid_case{"1", "before minor", "major only"},
        invalid_case{"1.2", "before patch", "no patch"},
        invalid_case{"1.2.3.4", "unexpected character", "four parts"},
        invalid_case{"v1.2.3", "expected major", "prefix v"},
        invalid_case{" 1.2.3", "expected major", "leading space"},
        invalid_case{"1.2.3 ", "unexpected character", "trailing space"},
        invalid_case{"01.2.3", "leading zero", "major with leading zero"},
        invalid_case{"1.02.3", "leading zero", "minor with leading zero"},
        invalid_case{"1.2.03", "leading zero", "patch with leading zero"},
        invalid_case{"1..3", "expected minor", "empty minor"},
        invalid_case{"-1.2.3", "expected major", "negative major"},
        invalid_case{"18446744073709551616.0.0", "too large", "major overflows 64 bits"},
        invalid_case{"1.2.3-", "empty pre-release", "hyphen with nothing after"},
        invalid_case{"1.2.3-a..b", "empty pre-release", "empty id between dots"},
        invalid_case{"1.2.3-a.", "empty pre-release", "trailing dot"},
        invalid_case{"1.2.3-01", "leading zero", "numeric pre-release id with leading zero"},
        invalid_case{"1.2.3-a_b", "invalid character", "underscore in pre-release"},
        invalid_case{"1.2.3-\xc3\xa9", "invalid character", "non-ASCII letter"},
        invalid_case{"1.2.3+", "empty build", "plus with nothing after"},
        invalid_case{"1.2.3+a+b", "invalid character", "second plus"},
        invalid_case{"1.2.3+a..b", "empty build", "empty build id"},
        invalid_case{"1.2.3x", "unexpected character", "junk after patch"},
        invalid_case{"1.2.3-a+b$", "invalid character", "junk in build metadata"}));

// Pins the full message. Positions count from zero: in "1.2.03" the characters 1 . 2 . take 0 to
// 3, so the offending zero is at 4.
TEST(semver_invalid_message, names_text_and_position) {
  auto v = parse("1.2.03");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message,
            "invalid semantic version \"1.2.03\": patch version has a leading zero at position 4");
}

// Ascending precedence, the chain of SemVer 2.0.0 section 11 plus core-number cases; every pair
// (i < j) must compare less, in both directions.
TEST(semver_precedence, ascending_chain_is_totally_ordered) {
  // Neighbours are chosen to differ by one rule. Numeric ids compare by value (2 before 10) and
  // come before alphanumeric ones, a longer id list follows its own prefix (alpha before alpha.1),
  // and a pre-release comes before its release. Core numbers also compare by value, so 1.2.0
  // precedes 1.10.0.
  const std::vector<const char*> chain = {"0.0.0",
                                          "0.0.1",
                                          "0.1.0",
                                          "0.9.9",
                                          "1.0.0-0",
                                          "1.0.0-2",
                                          "1.0.0-10",
                                          "1.0.0-alpha",
                                          "1.0.0-alpha.1",
                                          "1.0.0-alpha.beta",
                                          "1.0.0-beta",
                                          "1.0.0-beta.2",
                                          "1.0.0-beta.11",
                                          "1.0.0-rc.1",
                                          "1.0.0",
                                          "1.0.1",
                                          "1.2.0",
                                          "1.10.0",
                                          "2.0.0",
                                          "10.0.0",
                                          "18446744073709551615.0.0"};
  std::vector<version> parsed;
  for (const char* text : chain) {
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    parsed.push_back(*v);
  }
  // Comparing every pair, not just neighbours, also catches an ordering that is not transitive.
  // The 21 entries give 210 pairs, each tried both ways round.
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_TRUE(precedence(parsed[i], parsed[i]) == 0) << chain[i];
    for (std::size_t j = i + 1; j < parsed.size(); ++j) {
      EXPECT_TRUE(precedence(parsed[i], parsed[j]) < 0) << chain[i] << " < " << chain[j];
      EXPECT_TRUE(precedence(parsed[j], parsed[i]) > 0) << chain[j] << " > " << chain[i];
    }
  }
}

// The ids are 10^20 - 1 and 10^20, both above 2^64 - 1, so converting them to a 64-bit integer
// would overflow. Comparing them as plain text would fail too, since "1" sorts before "9".
TEST(semver_precedence, numeric_ids_compare_as_numbers_beyond_64_bits) {
  auto small = parse("1.0.0-99999999999999999999");
  auto large = parse("1.0.0-100000000000000000000");
  ASSERT_TRUE(small && large);
  EXPECT_TRUE(precedence(*small, *large) < 0);
}

// Two versions can rank the same and still be unequal, so precedence(a, b) == 0 must not be used
// as a test for identity.
TEST(semver_precedence, build_metadata_is_ignored_but_not_equal) {
  auto a = parse("1.0.0-rc.1+build.1");
  auto b = parse("1.0.0-rc.1+build.2");
  auto c = parse("1.0.0-rc.1");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(precedence(*a, *b) == 0);
  EXPECT_TRUE(precedence(*a, *c) == 0);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *c);
}

}  // namespace
