/*
 * Compares the fixture bundle built into the test program with the files under ORL_FIXTURE_DIR,
 * which serve as the reference. A bundle key is a file's relative path with one slash in front,
 * and its data is a Brotli stream that must decode to the file's exact bytes. The tests only read
 * the shared bundle; damage is applied to copies of a stream. The last test reads the running
 * executable itself to see in which form the assets are stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "fixture_support.hpp"

namespace orl::assets {
namespace {

using testing::as_text;
using testing::read_fixture;

TEST(bundle, holds_every_fixture_file_under_its_key_and_decodes_it_exactly) {
  const bundle& fixture = fixture_bundle();
  std::size_t files = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(ORL_FIXTURE_DIR)) {
    if (!file.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes, the separator that the keys use.
    const std::string relative = file.path().lexically_relative(ORL_FIXTURE_DIR).generic_string();
    const std::string key = "/" + relative;
    const entry* found = fixture.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->key, key);
    const auto decoded = fixture.get(key);
    ASSERT_TRUE(decoded.has_value()) << key;
    EXPECT_EQ(as_text(*decoded), read_fixture(relative)) << key;
  }
  // The loop shows that each file has an entry; equal counts then show that the bundle has no
  // entry without a file.
  EXPECT_EQ(fixture.entries().size(), files);
}

TEST(bundle, entries_are_sorted_unique_keys_with_one_leading_slash) {
  const auto entries = fixture_bundle().entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(entries[i].key.starts_with("/") && !entries[i].key.starts_with("//"))
        << entries[i].key;
    if (i > 0) {
      // Strictly less, so one comparison of neighbours proves both the order and the absence of
      // duplicates.
      EXPECT_LT(entries[i - 1].key, entries[i].key);
    }
  }
}

TEST(bundle, find_compares_keys_as_exact_bytes) {
  const bundle& fixture = fixture_bundle();
  using namespace std::string_view_literals;
  // The sv suffix on the last key matters: it keeps the embedded NUL in the length. Built from a
  // plain pointer, the view would stop at the NUL and equal "/index.html", a key that does exist.
  const std::string_view absent[] = {
      "/index.htm", "/index.html/", "index.html", "/INDEX.html",    "/index.HTML", "",
      "/",          "/assets",      "/assets/",   "/index.html\0"sv};
  for (const std::string_view key : absent) {
    EXPECT_EQ(fixture.find(key), nullptr) << "key " << key;
    EXPECT_FALSE(fixture.get(key).has_value()) << "key " << key;
  }
}

TEST(bundle, decodes_streams_longer_than_one_buffer) {
  // The noise file is incompressible: more than 4096 bytes both stored and decoded.
  const entry* noise = fixture_bundle().find("/images/noise");
  ASSERT_NE(noise, nullptr);
  EXPECT_GT(noise->data.size(), 4096u);
  const auto decoded = fixture_bundle().get("/images/noise");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(as_text(*decoded), read_fixture("images/noise"));
}

TEST(bundle, damaged_streams_decode_to_nothing) {
  const entry* doc = fixture_bundle().find("/index.html");
  ASSERT_NE(doc, nullptr);
  const bytes stored(doc->data.begin(), doc->data.end());
  struct damage {
    const char* reason;
    bytes stream;
  };
  bytes trailing = stored;
  trailing.push_back(0);
  // The flipped stream stays out of the table below because Brotli carries no checksum: a changed
  // byte may still decode, only to different text, so failure cannot be demanded.
  bytes flipped = stored;
  flipped[flipped.size() / 2] ^= 0xff;
  const damage cases[] = {
      {"empty stream", {}},
      {"cut after one byte", bytes(stored.begin(), stored.begin() + 1)},
      {"last byte missing", bytes(stored.begin(), stored.end() - 1)},
      {"a byte after the stream's end", trailing},
      {"not Brotli at all", bytes{'<', 'h', 't', 'm', 'l', '>'}},
  };
  for (const damage& d : cases) {
    EXPECT_FALSE(decode_brotli(d.stream).has_value()) << d.reason;
  }
  // A flipped byte either breaks the stream or changes the text; it must never crash.
  const auto after_flip = decode_brotli(flipped);
  if (after_flip) {
    EXPECT_NE(as_text(*after_flip), read_fixture("index.html"));
  }
}

TEST(bundle, hashes_give_the_one_global_script_hash_and_no_page_hashes) {
  // SHA-256 of fixture_bridge.js in Base64, computed independently with Python's hashlib.
  const std::vector<std::string> expected{"'sha256-ghbaVKeF65mRkxxuOjBdJvD49Ek/HdUni4RQrVzXax8='"};
  EXPECT_EQ(fixture_bundle().hashes("/index.html"), expected);
  EXPECT_EQ(fixture_bundle().hashes("/assets/index-Fx7Kq2Ab.js"), expected);
  // An unknown key gives the same list, so the global script's hash does not depend on the page
  // asked for.
  EXPECT_EQ(fixture_bundle().hashes("/no-such-key"), expected);
  // A SHA-256 digest has 32 bytes, which Base64 writes as 43 characters and one "=" of padding.
  EXPECT_TRUE(std::regex_match(expected[0], std::regex("'sha256-[A-Za-z0-9+/]{43}='")));
}

TEST(bundle, executable_holds_only_the_compressed_bytes) {
  const std::string image = testing::read_whole_file("/proc/self/exe");
  ASSERT_GT(image.size(), 0u);
  for (const char* relative :
       {"index.html", "assets/index-Fx7Kq2Ab.js", "assets/index-Qm3Zt9Lp.css"}) {
    const std::string text = read_fixture(relative);
    // Ensures that substr(0, 64) below yields a full 64 bytes, long enough to make a chance match
    // unlikely.
    ASSERT_GT(text.size(), 64u) << relative;
    EXPECT_EQ(image.find(text.substr(0, 64)), std::string::npos)
        << relative << ": decoded text found in the executable";
    const entry* stored = fixture_bundle().find(std::string("/") + relative);
    ASSERT_NE(stored, nullptr);
    // Built from a range and not from a pointer, so zero bytes inside the compressed stream do not
    // end the string early.
    const std::string compressed(stored->data.begin(), stored->data.end());
    EXPECT_NE(image.find(compressed), std::string::npos)
        << relative << ": compressed bytes missing";
  }
}

}  // namespace
}  // namespace orl::assets
