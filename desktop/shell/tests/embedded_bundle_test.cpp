// The bundle compiled into the shell matches the web client's build output and the bridge script.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orl/assets/embedded_bundle.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, which is why the tests below
// assert that the script and the executable are not empty.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(embedded_bundle, holds_every_file_of_the_web_build_compressed) {
  const auto& bundle = orl::assets::embedded_bundle();
  std::size_t files = 0;
  std::size_t stored = 0;
  std::size_t decoded = 0;
  for (const auto& file : fs::recursive_directory_iterator(ORL_FRONTEND_DIR)) {
    if (!file.is_regular_file()) continue;
    ++files;
    // The key is the path below the build directory with a leading slash and forward slashes:
    // assets/app.js becomes "/assets/app.js".
    const std::string key = "/" + file.path().lexically_relative(ORL_FRONTEND_DIR).generic_string();
    const auto* found = bundle.find(key);
    ASSERT_NE(found, nullptr) << key;
    const auto body = bundle.get(key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_EQ(std::string(body->begin(), body->end()), slurp(file.path())) << key;
    // find gives the entry as stored and get gives it decoded. The comparison is strict, so a file
    // that does not shrink fails here, an empty one included.
    EXPECT_LT(found->data.size(), body->size()) << key << " is stored compressed";
    stored += found->data.size();
    decoded += body->size();
  }
  // The loop has shown that each file on disk has an entry; equal counts then rule out entries
  // left over from files that are no longer in the build.
  EXPECT_EQ(bundle.entries().size(), files);
  ASSERT_NE(bundle.find("/index.html"), nullptr);
  RecordProperty("stored_bytes", std::to_string(stored));
  RecordProperty("decoded_bytes", std::to_string(decoded));
  std::cout << "bundle: " << files << " files, " << stored << " bytes stored, " << decoded
            << " bytes decoded\n";
}

TEST(embedded_bundle, carries_the_bridge_script_hash_and_no_page_hashes) {
  const std::string script = slurp(ORL_BRIDGE_SCRIPT);
  ASSERT_FALSE(script.empty());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(script.data(), script.size(), digest.data(), &size, EVP_sha256(), nullptr),
            1);
  // A SHA-256 digest has 32 bytes, which base64 turns into 44 characters. EVP_EncodeBlock also
  // writes a terminating NUL, 45 bytes in all, but leaves it out of the length it returns.
  std::array<unsigned char, 64> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(size));
  const std::string expected =
      "'sha256-" +
      std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length)) +
      "'";
  // 8 characters for the opening quote and "sha256-", 44 for the digest and 1 for the closing
  // quote.
  EXPECT_EQ(expected.size(), 8u + 44u + 1u);
  for (const auto& entry : orl::assets::embedded_bundle().entries()) {
    // Comparing with a list of one element also fails when an entry carries a further hash beside
    // that of the bridge script.
    EXPECT_EQ(orl::assets::embedded_bundle().hashes(entry.key), std::vector<std::string>{expected})
        << entry.key;
  }
}

TEST(embedded_bundle, the_shell_executable_holds_only_compressed_bytes) {
  const std::string image = slurp(ORL_SHELL_EXECUTABLE);
  ASSERT_FALSE(image.empty());
  for (const auto& entry : orl::assets::embedded_bundle().entries()) {
    const auto body = orl::assets::embedded_bundle().get(entry.key);
    ASSERT_TRUE(body.has_value());
    const std::string text(body->begin(), body->end());
    // A run of the decoded text long enough not to occur by chance.
    const std::string sample = text.substr(0, std::min<std::size_t>(text.size(), 48));
    EXPECT_EQ(image.find(sample), std::string::npos) << entry.key << ": decoded text in the shell";
    const std::string compressed(entry.data.begin(), entry.data.end());
    // The whole compressed entry must occur as one unbroken run. This shows that the executable
    // searched does hold this bundle; without it, finding no decoded text would prove little.
    EXPECT_NE(image.find(compressed), std::string::npos)
        << entry.key << ": compressed bytes missing";
  }
  std::cout << "shell executable: " << image.size() << " bytes\n";
}

}  // namespace
