/*
 * Runs the bundle generator as a child process through the shell and judges it by exit status,
 * printed text and the C++ file it leaves behind. The fixture gives each test a fresh temporary
 * directory, where the test builds its input tree before passing quoted paths to run_generator.
 * The refusal cases expect a non-zero status together with a telling message. The success case
 * reads the generated source back as text and searches it for fragments, without compiling it.
 * ORL_BUNDLE_GEN and ORL_FIXTURE_BRIDGE must be supplied to the compiler as strings.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A status of -1 means that no exit code was obtained, because the pipe did not open or the shell
// did not exit normally. It also satisfies a check for a non-zero status, so the refusal tests
// look at the message as well.
struct run_result {
  int status = -1;
  std::string output;
};

// Runs the generator with `args` (already shell-quoted), capturing stdout and stderr.
run_result run_generator(const std::string& args) {
  // Single quotes keep spaces in the path intact, and 2>&1 folds the error text into the one
  // stream that popen reads.
  const std::string command = std::string("'") + ORL_BUNDLE_GEN + "' " + args + " 2>&1";
  run_result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 512> buffer;
  // A line longer than 511 characters arrives in pieces, which the appending joins again.
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    result.output += buffer.data();
  // pclose returns a wait status, not the exit code itself, so it has to be unpacked by the two
  // macros.
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// A file that cannot be opened gives an empty string and no error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An ofstream does not create directories, so the parents are made first. The temporary stream
// closes at the end of its statement, so the file is complete before the generator starts.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and m_dir
    // can be set only after the call.
    std::string pattern = (fs::temp_directory_path() / "orl-bundle-gen-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Leaves out the source of the front end, which each test adds as --frontend-dir or --manifest.
  std::string common_args(const fs::path& out) const {
    return "--script '" + std::string(ORL_FIXTURE_BRIDGE) +
           "' --function orl::assets::generated --output '" + out.string() + "'";
  }

  fs::path m_dir;
};

TEST_F(generator, refuses_a_missing_front_end_directory_with_a_clear_message) {
  const fs::path out = m_dir / "out.cpp";
  const auto r =
      run_generator("--frontend-dir '" + (m_dir / "dist").string() + "' " + common_args(out));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("make web"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(out));
}

// Subdirectories do not count as content: dist/assets exists here but is empty.
TEST_F(generator, refuses_a_directory_without_files) {
  fs::create_directories(m_dir / "dist" / "assets");
  const fs::path out = m_dir / "out.cpp";
  const auto r =
      run_generator("--frontend-dir '" + (m_dir / "dist").string() + "' " + common_args(out));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("holds no files"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(generator, reads_the_front_end_directory_from_the_manifest_relative_to_it) {
  write(m_dir / "web" / "dist" / "index.html", "<!doctype html><p>x</p>");
  write(m_dir / "web" / "dist" / "assets" / "a.js", "export{}");
  // Resolved from desktop/shell, ../../web/dist leads to web/dist under m_dir, where the two files
  // above were written.
  write(m_dir / "desktop" / "shell" / "manifest.json",
        R"({"build": {"frontend_dir": "../../web/dist"}})");
  const fs::path out = m_dir / "out.cpp";
  const auto r = run_generator("--manifest '" + (m_dir / "desktop/shell/manifest.json").string() +
                               "' " + common_args(out));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = slurp(out);
  EXPECT_NE(text.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(text.find("\"/assets/a.js\""), std::string::npos);
  EXPECT_NE(text.find("'sha256-ghbaVKeF65mRkxxuOjBdJvD49Ek/HdUni4RQrVzXax8='"), std::string::npos);
  EXPECT_EQ(text.find("<!doctype html>"), std::string::npos) << "documents are stored compressed";
  EXPECT_NE(text.find("const orl::assets::bundle& generated()"), std::string::npos);

  // Same input, same output: the build stays reproducible.
  const fs::path again = m_dir / "again.cpp";
  ASSERT_EQ(run_generator("--manifest '" + (m_dir / "desktop/shell/manifest.json").string() + "' " +
                          common_args(again))
                .status,
            0);
  EXPECT_EQ(slurp(again), text);
}

TEST_F(generator, refuses_bad_manifests_and_a_missing_script) {
  // Gives the missing-script case at the end a usable front end, so that the script is the one
  // thing wrong there.
  write(m_dir / "dist" / "index.html", "x");
  struct row {
    const char* reason;
    std::string manifest;
    const char* message;
  };
  for (const row& r :
       {row{"not JSON", "{", "not valid JSON"}, row{"no build section", "{}", "no build section"},
        row{"frontend_dir not a string", R"({"build":{"frontend_dir":["a"]}})", "frontend_dir"},
        row{"a served front end has no files here",
            R"({"build":{"frontend_dir":"http://127.0.0.1:1420/"}})", "is a URL"}}) {
    write(m_dir / "manifest.json", r.manifest);
    const auto result = run_generator("--manifest '" + (m_dir / "manifest.json").string() + "' " +
                                      common_args(m_dir / "out.cpp"));
    EXPECT_NE(result.status, 0) << r.reason;
    EXPECT_NE(result.output.find(r.message), std::string::npos)
        << r.reason << ": " << result.output;
  }
  const auto no_script =
      run_generator("--frontend-dir '" + (m_dir / "dist").string() + "' --script '" +
                    (m_dir / "none.js").string() + "' --function f --output '" +
                    (m_dir / "o.cpp").string() + "'");
  EXPECT_NE(no_script.status, 0);
  EXPECT_NE(no_script.output.find("none.js"), std::string::npos) << no_script.output;
}

}  // namespace
