/*
 * Exercises key drawing and comparison, method classification and both request parsers. The
 * parsers are driven by tables: each row holds an input and the expected fields, and a null
 * command marks input that must be refused. The rows run through one parameterized test per
 * transport, so a new case needs only a new row.
 */
#include "orl/page_bridge/protocol.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
namespace bridge = orl::page_bridge;

TEST(bridge_key, is_64_hex_digits_and_differs_per_draw) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto key = bridge::draw_invocation_key();
    // Stops the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(key) << key.error().message;
    ASSERT_EQ(key->size(), 64U);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    seen.insert(*key);
  }
  // The set drops duplicates, so a size of 8 means that all eight draws differed. A chance repeat
  // among 256-bit values is negligible.
  EXPECT_EQ(seen.size(), 8U);
}

TEST(bridge_key, matches_only_the_same_text) {
  EXPECT_TRUE(bridge::key_matches("abc", "abc"));
  // One wrong character of equal length reaches the comparing loop; the three cases below differ
  // in length and are refused before it.
  EXPECT_FALSE(bridge::key_matches("abd", "abc"));
  EXPECT_FALSE(bridge::key_matches("ab", "abc"));
  EXPECT_FALSE(bridge::key_matches("", "abc"));
  EXPECT_FALSE(bridge::key_matches("abcd", "abc"));
}

TEST(bridge_method, only_exact_post_and_options_pass) {
  EXPECT_EQ(bridge::classify_method("POST"), bridge::method::post);
  EXPECT_EQ(bridge::classify_method("OPTIONS"), bridge::method::options);
  // The lowercase name and the one with a trailing space show that nothing is folded or trimmed.
  for (const char* other : {"GET", "HEAD", "PUT", "DELETE", "post", "POST ", ""}) {
    EXPECT_EQ(bridge::classify_method(other), bridge::method::other) << other;
  }
}

struct scheme_case {
  const char* why;
  const char* uri;
  const char* command;  // nullptr: a parse error
};

// An empty fixture that only ties the parameter type to the test and its table.
class scheme_request : public testing::TestWithParam<scheme_case> {};

TEST_P(scheme_request, decodes_the_command_from_the_path) {
  const auto& c = GetParam();
  const auto req = bridge::parse_scheme_request(c.uri, "k", "{\"a\":1}");
  // A refused request has no fields to compare, so the test ends here.
  if (c.command == nullptr) {
    EXPECT_FALSE(req) << c.why;
    return;
  }
  ASSERT_TRUE(req) << c.why << ": " << req.error().message;
  EXPECT_EQ(req->command, c.command) << c.why;
  EXPECT_EQ(req->key, "k");
  // The body comes back byte for byte, as this parser does not read it as JSON.
  EXPECT_EQ(req->payload, "{\"a\":1}");
}

// The refused rows each reach a different check: "a%4" and "a%zz" fail in decoding, "a%0Ab"
// decodes well and then fails the control character check, and a bare "/" leaves an empty name.
INSTANTIATE_TEST_SUITE_P(
    bridge, scheme_request,
    testing::Values(
        scheme_case{"plain name", "orlendis-bridge://localhost/greet", "greet"},
        scheme_case{"group command encoded", "orlendis-bridge://localhost/plugin%3Awindow%7Cclose",
                    "plugin:window|close"},
        scheme_case{"query is not part of the name", "orlendis-bridge://localhost/a?b=c", "a"},
        scheme_case{"fragment is not part of the name", "orlendis-bridge://localhost/a#f", "a"},
        scheme_case{"empty name", "orlendis-bridge://localhost/", nullptr},
        scheme_case{"other host", "orlendis-bridge://evil/greet", nullptr},
        scheme_case{"other scheme", "https://localhost/greet", nullptr},
        scheme_case{"truncated escape", "orlendis-bridge://localhost/a%4", nullptr},
        scheme_case{"bad escape", "orlendis-bridge://localhost/a%zz", nullptr},
        scheme_case{"escaped control character", "orlendis-bridge://localhost/a%0Ab", nullptr}));

TEST(scheme_request, missing_key_parses_as_empty_so_it_never_matches) {
  // nullopt stands for a request without the key header. Parsing still succeeds, and key_matches
  // then refuses the empty key against a non-empty one by length.
  const auto req = bridge::parse_scheme_request("orlendis-bridge://localhost/x", std::nullopt, "");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->key, "");
}

// The key and payload columns are compared only when a command is expected, so refused rows leave
// them empty.
struct channel_case {
  const char* why;
  const char* json;
  const char* command;  // nullptr: a parse error
  const char* key;
  const char* payload;
};

class channel_message : public testing::TestWithParam<channel_case> {};

TEST_P(channel_message, reads_command_key_and_payload) {
  const auto& c = GetParam();
  const auto req = bridge::parse_channel_message(c.json);
  if (c.command == nullptr) {
    EXPECT_FALSE(req) << c.why;
    return;
  }
  ASSERT_TRUE(req) << c.why << ": " << req.error().message;
  EXPECT_EQ(req->command, c.command) << c.why;
  EXPECT_EQ(req->key, c.key) << c.why;
  // The payload is serialized again from the parsed document, so the expected text must be in
  // compact form, without spaces.
  EXPECT_EQ(req->payload, c.payload) << c.why;
}

// Only the command is mandatory: a missing payload turns into "null" and a numeric key into an
// empty one, while a numeric or empty command refuses the message.
INSTANTIATE_TEST_SUITE_P(
    bridge, channel_message,
    testing::Values(
        channel_case{"full message",
                     R"({"command":"plugin:app|version","key":"k1","payload":{"a":[1,2]}})",
                     "plugin:app|version", "k1", R"({"a":[1,2]})"},
        channel_case{"no payload", R"({"command":"c","key":"k"})", "c", "k", "null"},
        channel_case{"key of the wrong type counts as none", R"({"command":"c","key":5})", "c", "",
                     "null"},
        channel_case{"command must be a string", R"({"command":1,"key":"k"})", nullptr, "", ""},
        channel_case{"not an object", R"(["command"])", nullptr, "", ""},
        channel_case{"not JSON", "{command:", nullptr, "", ""},
        channel_case{"empty command", R"({"command":"","key":"k"})", nullptr, "", ""}));

}  // namespace
