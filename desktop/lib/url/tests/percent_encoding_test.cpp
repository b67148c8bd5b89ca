// Percent-encoding with each of the standard's sets.

#include "orl/url/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace {

using orl::url::encode_set;
using orl::url::percent_encode;

TEST(percent_encode, each_set_encodes_exactly_its_members) {
  // Every printable ASCII byte that some set encodes, and the sets that encode it.
  const std::string_view probe = " \"#$%&'+,/:;<=>?@[\\]^`{|}";
  struct row {
    encode_set set;
    const char* expected;
  };
  const row rows[] = {
      {encode_set::c0_control, " \"#$%&'+,/:;<=>?@[\\]^`{|}"},
      {encode_set::fragment, "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}"},
      {encode_set::query, "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}"},
      {encode_set::special_query, "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}"},
      {encode_set::path, "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D"},
      {encode_set::userinfo, "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
      {encode_set::component,
       "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.set));
    EXPECT_EQ(percent_encode(probe, r.set), r.expected);
    // Controls, DEL and non-ASCII are in every set; letters, digits and "-._~!*()" in none.
    EXPECT_EQ(percent_encode(std::string_view("\0\x1F\x7F", 3), r.set), "%00%1F%7F");
    EXPECT_EQ(percent_encode("aZ09-._~!*()", r.set), "aZ09-._~!*()");
  }
}

TEST(percent_encode, follows_the_standards_examples) {
  EXPECT_EQ(percent_encode("\xE2\x89\xA1", encode_set::userinfo), "%E2%89%A1");
  EXPECT_EQ(percent_encode("\xE2\x80\xBD", encode_set::userinfo), "%E2%80%BD");
  EXPECT_EQ(percent_encode("Say what\xE2\x80\xBD", encode_set::userinfo), "Say%20what%E2%80%BD");
  // Invalid UTF-8 is encoded as U+FFFD.
  EXPECT_EQ(percent_encode("a\xFF", encode_set::path), "a%EF%BF%BD");
}

}  // namespace
