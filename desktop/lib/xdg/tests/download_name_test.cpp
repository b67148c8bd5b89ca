/*
 * Checks the choice of a download's file name without touching the disk: claim callbacks stand in
 * for the directory and answer whether a name is in use. A table covers splitting, counting, data:
 * URLs and path components, and single tests cover NUL bytes, a full directory and a failing
 * claim. A second table calls the fitting step directly with a small limit, and the last test
 * joins fitting and counting through the full search.
 */
#include "orl/xdg/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct name_case {
  const char* why;
  const char* url;
  const char* suggested;
  // Stays fixed during a case; the callback looks names up here and adds none.
  std::set<std::string> existing;  // names already in the directory
  const char* expected;
};

class download_destination_rules : public testing::TestWithParam<name_case> {};

TEST_P(download_destination_rules, pick_the_first_free_name_inside_the_base) {
  const auto& c = GetParam();
  const fs::path base = "/dl";
  // 255 bytes is more than any name in this table needs, so fitting leaves them whole.
  const auto dest =
      orl::xdg::download_destination(base, c.url, c.suggested, 255, [&](const fs::path& p) {
        // Checked on each probe, not just the final path, so a rejected candidate outside the base
        // would fail the test too.
        EXPECT_EQ(p.parent_path(), base) << c.why << ": probed outside the base: " << p;
        // A name missing from the set is reported as claimed, which ends the search.
        return c.existing.count(p.filename().string()) > 0 ? orl::xdg::claim::in_use
                                                           : orl::xdg::claim::taken_by_us;
      });
  // Stops here on an error, as the lines below read the path.
  ASSERT_TRUE(dest) << c.why;
  EXPECT_EQ(dest->parent_path(), base) << c.why;
  EXPECT_EQ(dest->filename().string(), c.expected) << c.why;
}

const std::string https_url = "https://example.test/file";

// Numbering goes between stem and extension: with "report.tar.gz" and "report (1).tar.gz" taken,
// the third try is "report (2).tar.gz". For "data:application/pdf,x" the stem "pdf,x" starts with
// "pdf,", so it becomes Unknown and then counts up like other names. The same kind of stem under
// an https URL is kept.
INSTANTIATE_TEST_SUITE_P(
    downloads, download_destination_rules,
    testing::Values(
        name_case{"free name kept", "https://e.test/r", "report.tar.gz", {}, "report.tar.gz"},
        name_case{"split at the first full stop",
                  "https://e.test/r",
                  "report.tar.gz",
                  {"report.tar.gz"},
                  "report (1).tar.gz"},
        name_case{"counts on",
                  "https://e.test/r",
                  "report.tar.gz",
                  {"report.tar.gz", "report (1).tar.gz"},
                  "report (2).tar.gz"},
        name_case{"no extension", "https://e.test/r", "README", {"README"}, "README (1)"},
        name_case{"leading dot: all extension",
                  "https://e.test/r",
                  ".profile",
                  {".profile"},
                  " (1).profile"},
        name_case{"data: media subtype prefix gives Unknown",
                  "data:text/plain;base64,aGk=",
                  "plain;base64,aGk=.txt",
                  {},
                  "Unknown.txt"},
        name_case{"data: unrelated stem kept", "data:text/plain,hi", "notes.txt", {}, "notes.txt"},
        name_case{
            "data: without a comma has no rule", "data:text/plain", "plain.txt", {}, "plain.txt"},
        name_case{"data: Unknown also counts up",
                  "data:application/pdf,x",
                  "pdf,x.pdf",
                  {"Unknown.pdf"},
                  "Unknown (1).pdf"},
        name_case{"https URL never takes the data rule",
                  "https://e.test/text/plain,x",
                  "plain,x.txt",
                  {},
                  "plain,x.txt"},
        name_case{"hostile path keeps only the last component",
                  "https://e.test/r",
                  "../../../etc/passwd",
                  {},
                  "passwd"},
        name_case{"absolute path keeps only the last component",
                  "https://e.test/r",
                  "/root/.bashrc",
                  {},
                  ".bashrc"},
        name_case{"dot-dot alone", "https://e.test/r", "..", {}, "Unknown"},
        name_case{"trailing slash leaves nothing", "https://e.test/r", "dir/", {}, "Unknown"},
        name_case{"empty name", "https://e.test/r", "", {}, "Unknown"}));

TEST(download_destination, nul_bytes_cannot_cut_the_name) {
  // The length is passed because the constructor taking just a pointer would stop at the first NUL
  // and leave "a".
  const std::string hostile("a\0/../b.txt", 11);
  const auto dest = orl::xdg::download_destination(
      "/dl", "https://e.test/", hostile, 255,
      [](const fs::path&) -> orl::result<orl::xdg::claim> { return orl::xdg::claim::taken_by_us; });
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->string(), "/dl/b.txt");
  // There is no slash here, so the test sees the NUL itself being dropped and the bytes on both
  // sides kept.
  const std::string nul_only("x\0y", 3);
  EXPECT_EQ(orl::xdg::safe_file_name(nul_only), "xy");
}

// No claim succeeds, so the search has to run through its whole range of numbers and end with an
// error instead of looping on.
TEST(download_destination, gives_up_on_a_directory_where_every_name_is_taken) {
  const auto dest = orl::xdg::download_destination(
      "/dl", "https://e.test/", "a.txt", 255,
      [](const fs::path&) -> orl::result<orl::xdg::claim> { return orl::xdg::claim::in_use; });
  EXPECT_FALSE(dest);
}

TEST(download_destination, a_failed_claim_ends_the_search_with_its_error) {
  int calls = 0;
  const auto dest = orl::xdg::download_destination(
      "/dl", "https://e.test/", "a.txt", 255, [&](const fs::path&) -> orl::result<orl::xdg::claim> {
        // Counts the probes: exactly one shows that an error isn't treated like a name in use,
        // which would move on to "a (1).txt".
        ++calls;
        return orl::fail(orl::error_kind::io, "Permission denied");
      });
  ASSERT_FALSE(dest);
  EXPECT_EQ(dest.error().message, "Permission denied");
  EXPECT_EQ(calls, 1);
}

// Names measured in bytes, as the file system counts them.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Checks the shape of the bytes: a lead byte followed by as many continuation bytes as it
// announces. That is enough to notice a character cut in two; overlong forms are not looked for.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's range gives the length: 0xC3 means 2, 0xE2 means 3, 0xF0 means 4.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // A continuation byte can't start a character; this catches text whose first half of a
    // character is missing.
    if (lead >= 0x80 && lead < 0xC0) return false;
    // Keeps the loop below within the text when the last character is cut short.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0U) != 0x80U) return false;
    }
    i += length;
  }
  return true;
}

struct fit_case {
  const char* why;
  std::string suggested;
  // Counts towards the limit like the rest of the name.
  const char* suffix;
  std::string expected_end;  // what the fitted name must end with
  std::string expected_start;
};

class fitted_names : public testing::TestWithParam<fit_case> {};

TEST_P(fitted_names, stay_within_the_limit_keep_the_extension_and_whole_characters) {
  const auto& c = GetParam();
  // Small enough for short inputs to overflow, yet with room for a 16-byte stem beside the usual
  // extensions.
  constexpr std::size_t limit = 64;
  const std::string name =
      orl::xdg::fitted_name(orl::xdg::split_name(c.suggested), c.suffix, limit);
  EXPECT_LE(name.size(), limit) << c.why;
  EXPECT_FALSE(name.empty()) << c.why;
  EXPECT_TRUE(valid_utf8(name)) << c.why << ": " << name;
  EXPECT_TRUE(name.ends_with(c.expected_end)) << c.why << ": " << name;
  EXPECT_TRUE(name.starts_with(c.expected_start)) << c.why << ": " << name;
  // When name and suffix fit together, nothing may be lost: "report.tar.gz" with " (1)" must come
  // out at 13 + 4 = 17 bytes.
  if (c.suggested.size() + std::string_view(c.suffix).size() <= limit) {
    EXPECT_EQ(name.size(), c.suggested.size() + std::string_view(c.suffix).size()) << c.why;
  } else {
    // A character has at most 4 bytes, so stopping at a boundary wastes at most 3. With three-byte
    // characters, " (3)" and ".tar.gz" leave 53 bytes; 17 characters fill 51 and the name has 62.
    EXPECT_GE(name.size(), limit - 3) << c.why << ": cut more than one character's worth";
  }
}

// In the "notes." case the budget is 60 after the suffix. The 105-byte extension can't stay, so
// ".txt" is kept, the b's join the stem, and the stem is cut to 56 bytes: 56 + 4 + 4 = 64. With
// one long extension, or nothing but extension, the suffix lands at the very end.
INSTANTIATE_TEST_SUITE_P(
    downloads, fitted_names,
    testing::Values(
        fit_case{"short name untouched", "report.tar.gz", " (1)", "report (1).tar.gz", "report"},
        fit_case{"long ASCII stem cut", repeat("a", 100) + ".txt", "", "a.txt", "aaaa"},
        fit_case{"the count survives the cut", repeat("a", 100) + ".txt", " (12)", "a (12).txt",
                 "aaaa"},
        fit_case{"two-byte characters stay whole", repeat("\xC3\xA9", 50) + ".pdf", "",
                 "\xC3\xA9.pdf", "\xC3\xA9"},
        fit_case{"three-byte characters stay whole", repeat("\xE2\x82\xAC", 40) + ".tar.gz", " (3)",
                 " (3).tar.gz", "\xE2\x82\xAC"},
        fit_case{"four-byte characters stay whole", repeat("\xF0\x9F\x93\x84", 30) + ".odt", "",
                 ".odt", "\xF0\x9F\x93\x84"},
        fit_case{"long first extension: its last part is kept",
                 "notes." + repeat("b", 100) + ".txt", " (1)", "b (1).txt", "notes.bbb"},
        fit_case{"one long extension: the whole name is cut", "x." + repeat("c", 100), "", "ccc",
                 "x.ccc"},
        fit_case{"all extension, nothing else", "." + repeat("d", 100), " (2)", "dd (2)", ".ddd"}));

TEST(download_destination, an_over_long_name_is_fitted_for_every_candidate) {
  // The first candidate has 251 bytes for the stem, an odd number, so the cut falls back to 250,
  // or 125 characters.
  const std::string suggested = repeat("\xC3\xA9", 150) + ".txt";  // 304 bytes
  std::vector<std::string> probed;
  const auto dest = orl::xdg::download_destination(
      "/dl", "https://e.test/", suggested, 255,
      [&](const fs::path& p) -> orl::result<orl::xdg::claim> {
        probed.push_back(p.filename().string());
        // The name was just added, so the first two probes are refused and the third, numbered 2,
        // is claimed.
        return probed.size() < 3 ? orl::xdg::claim::in_use : orl::xdg::claim::taken_by_us;
      });
  ASSERT_TRUE(dest);
  // Must hold before the fixed indexes below are used.
  ASSERT_EQ(probed.size(), 3U);
  for (const auto& name : probed) {
    EXPECT_LE(name.size(), 255U) << name;
    EXPECT_TRUE(valid_utf8(name)) << name;
  }
  EXPECT_TRUE(probed[0].ends_with("\xC3\xA9.txt"));
  EXPECT_TRUE(probed[1].ends_with(" (1).txt"));
  EXPECT_TRUE(probed[2].ends_with(" (2).txt"));
  // The returned path has to be the very name that was claimed, not one fitted again.
  EXPECT_EQ(dest->filename().string(), probed[2]);
}

}  // namespace
