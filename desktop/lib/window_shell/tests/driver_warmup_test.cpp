// Loading the GL driver ahead of the engine: when it is wanted, and the vendor files it reads.

#include "orl/window_shell/driver_warmup.hpp"

#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ws = orl::window_shell;
namespace fs = std::filesystem;

namespace {

using libraries = std::vector<std::optional<std::string>>;

// Warm-up is wanted only when all three flags are false and the vendor list is non-empty with
// every entry exactly "libEGL_mesa.so.0". Each refused row breaks one of those conditions, so a
// failing row points at the condition that changed.
TEST(driver_warmup, wanted_only_where_the_files_the_engine_loads_are_known) {
  const libraries mesa = {"libEGL_mesa.so.0"};
  struct row {
    const char* what;
    ws::driver_warmup_facts facts;
    bool wanted;
  };
  // The facts are filled by position: no GL, render node present, lookup steered by the user, then
  // the libraries. Reordering the struct's flags would still compile but change what the rows
  // test.
  const row rows[] = {
      {"Mesa alone, no render node", {false, false, false, mesa}, true},
      {"Mesa in both directories",
       {false, false, false, {"libEGL_mesa.so.0", "libEGL_mesa.so.0"}},
       true},
      {"a render node: the hardware driver is Mesa's choice", {false, true, false, mesa}, false},
      {"no GL at all", {true, false, false, mesa}, false},
      {"vendor or driver lookup steered by the user", {false, false, true, mesa}, false},
      {"no vendor file", {false, false, false, {}}, false},
      {"another vendor beside Mesa",
       {false, false, false, {"libEGL_mesa.so.0", "libEGL_nvidia.so.0"}},
       false},
      {"an unreadable vendor file",
       {false, false, false, {"libEGL_mesa.so.0", std::nullopt}},
       false},
      {"Mesa named by a path", {false, false, false, {"/usr/lib/libEGL_mesa.so.0"}}, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ws::driver_warmup_wanted(r.facts), r.wanted) << r.what;
  }
}

class vendor_files : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "etc");
    fs::create_directories(m_dir / "share");
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // read() runs.
    std::ofstream(m_dir / name, std::ios::binary) << text;
  }
  libraries read() { return ws::egl_vendor_libraries({m_dir / "etc", m_dir / "share"}); }
  orl::window_shell::testing_support::scratch_dir m_scratch{"orl-egl"};
  // Bound to m_scratch's path, so it must stay declared after m_scratch: members initialise in
  // declaration order.
  const fs::path& m_dir = m_scratch.path();
};

TEST_F(vendor_files, library_path_of_each_json_file_in_every_directory) {
  write("share/50_mesa.json",
        "{\n    \"file_format_version\" : \"1.0.0\",\n    \"ICD\" : {\n"
        "        \"library_path\" : \"libEGL_mesa.so.0\"\n    }\n}\n");
  write("etc/10_other.json", R"({"ICD":{"library_path":"libEGL_other.so.1"}})");
  // A JSON escape is the character it stands for.
  write("etc/20_escaped.json", R"({"ICD":{"library_path":"lib\u0045GL_third.so.0"}})");
  // The content is valid, so only the name without .json can keep it out of the result.
  write("share/README", R"({"ICD":{"library_path":"not-a-vendor-file"}})");
  libraries found = read();
  // Sorting keeps the test independent of the order in which files are listed.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (libraries{"libEGL_mesa.so.0", "libEGL_other.so.1", "libEGL_third.so.0"}));
}

TEST_F(vendor_files, a_file_without_a_usable_path_counts_as_unreadable) {
  write("share/a.json", R"({"ICD":{}})");
  write("share/b.json", R"({"ICD":{"library_path": 5}})");
  write("share/c.json", R"({"library_path":"libEGL_mesa.so.0"})");  // not inside ICD
  // The text stops inside the string, leaving the JSON unterminated.
  write("share/d.json", R"({"ICD":{"library_path":"libEGL_mesa.so.0)");
  // Leading spaces are legal JSON, so the size, just over 71,680 bytes, is the only reason to
  // reject this one.
  write("share/e.json",
        std::string(70 * 1024, ' ') + R"({"ICD":{"library_path":"libEGL_mesa.so.0"}})");
  fs::create_directory(m_dir / "share" / "f.json");
  write("share/g.json", R"({"ICD":{"library_path":""}})");
  write("share/h.json", R"([{"ICD":{"library_path":"libEGL_mesa.so.0"}}])");
  const libraries found = read();
  // Entries a to h must each leave an empty optional, not vanish: a dropped one would let Mesa
  // look like the sole vendor.
  EXPECT_EQ(found.size(), 8U);
  for (const auto& library : found)
    EXPECT_FALSE(library.has_value()) << *library;
}

TEST_F(vendor_files, missing_directories_hold_none) {
  EXPECT_TRUE(ws::egl_vendor_libraries({m_dir / "missing"}).empty());
  // SetUp made both directories, so this covers existing but empty ones.
  EXPECT_TRUE(read().empty());
}

}  // namespace
