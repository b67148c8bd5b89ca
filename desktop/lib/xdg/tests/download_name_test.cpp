#include "orl/xdg/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
namespace fs = std::filesystem;

struct name_case {
  const char* why;
  const char* url;
  const char* suggested;
  std::set<std::string> existing;  // names already in the directory
  const char* expected;
};

class download_destination_rules : public testing::TestWithParam<name_case> {};

TEST_P(download_destination_rules, pick_the_first_free_name_inside_the_base) {
  const auto& c = GetParam();
  const fs::path base = "/dl";
  const auto dest =
      orl::xdg::download_destination(base, c.url, c.suggested, [&](const fs::path& p) {
        EXPECT_EQ(p.parent_path(), base) << c.why << ": probed outside the base: " << p;
        return c.existing.count(p.filename().string()) > 0;
      });
  ASSERT_TRUE(dest) << c.why;
  EXPECT_EQ(dest->parent_path(), base) << c.why;
  EXPECT_EQ(dest->filename().string(), c.expected) << c.why;
}

const std::string https_url = "https://example.test/file";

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
  const std::string hostile("a\0/../b.txt", 11);
  const auto dest = orl::xdg::download_destination("/dl", "https://e.test/", hostile,
                                                   [](const fs::path&) { return false; });
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->string(), "/dl/b.txt");
  const std::string nul_only("x\0y", 3);
  EXPECT_EQ(orl::xdg::safe_file_name(nul_only), "xy");
}

TEST(download_destination, gives_up_on_a_directory_where_every_name_is_taken) {
  const auto dest = orl::xdg::download_destination("/dl", "https://e.test/", "a.txt",
                                                   [](const fs::path&) { return true; });
  EXPECT_FALSE(dest);
}

}  // namespace
