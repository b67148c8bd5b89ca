// Runs the manifest generator on the real manifest and on broken copies of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The status stays -1 when the generator could not be started or did not exit normally, which
// keeps such a run apart from exit code 1, a reported manifest error.
struct run_result {
  int status = -1;
  std::string output;
};

// Runs the generator through the shell and collects what it prints. The single quotes let paths
// contain spaces, but a path must not contain a single quote itself. Standard error is merged into
// standard output because popen reads just the latter.
run_result run_generator(const fs::path& manifest, const fs::path& output) {
  const std::string command = std::string("'") + ORL_MANIFEST_GEN + "' --manifest '" +
                              manifest.string() + "' --output '" + output.string() +
                              "' --package-version 1.0.0 2>&1";
  run_result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  // Reads to the end before pclose: a generator with much to say would otherwise block on a full
  // pipe or lose its reader.
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    r.output.append(buf, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code, so the code has to be unpacked from it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Parsed afresh on each call, so a test can edit its copy freely. A missing or broken file makes
// parse throw, which fails the test.
json shipped_manifest() {
  std::ifstream in(ORL_MANIFEST_FILE);
  return json::parse(in);
}

// A scratch directory beside which the manifest's relative icon paths resolve: "icons" links to
// the committed icons; "big" and "bad" hold a wrong-size and a non-PNG "32x32.png", "bad" a non-ICO
// "icon.ico" and "short" an ICO file cut short.
class manifest_generator : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(testing::TempDir()) / "manifest-gen-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    fs::create_directory_symlink(ORL_ICONS_DIR, m_dir / "icons");
    fs::create_directory(m_dir / "big");
    fs::copy_file(fs::path(ORL_ICONS_DIR) / "128x128.png", m_dir / "big" / "32x32.png");
    fs::create_directory(m_dir / "bad");
    std::ofstream(m_dir / "bad" / "32x32.png") << "not a picture";
    std::ofstream(m_dir / "bad" / "icon.ico") << "not an icon";
    // The real ICO's directory with its images cut off.
    fs::create_directory(m_dir / "short");
    std::ifstream ico(fs::path(ORL_ICONS_DIR) / "icon.ico", std::ios::binary);
    std::string head(200, '\0');
    ico.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(m_dir / "short" / "icon.ico", std::ios::binary) << head;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  run_result run_text(const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // generator starts.
    std::ofstream(m_dir / "manifest.json", std::ios::trunc) << text;
    // Clears what an earlier run left, so an output file found afterwards comes from this run.
    // Removing a file that is not there is no error.
    fs::remove(output());
    return run_generator(m_dir / "manifest.json", output());
  }
  run_result run_json(const json& manifest) { return run_text(manifest.dump(2)); }
  fs::path output() const { return m_dir / "out.cpp"; }

  fs::path m_dir;
};

TEST_F(manifest_generator, shipped_manifest_generates_its_record) {
  const run_result r = run_json(shipped_manifest());
  ASSERT_EQ(r.status, 0) << r.output;
  // Success must be silent; since both streams are collected, a mere warning would fail this too.
  EXPECT_EQ(r.output, "");
  std::ifstream in(output());
  std::stringstream code;
  code << in.rdbuf();
  EXPECT_NE(code.str().find("\"com.orlendis.desktop\""), std::string::npos);
  EXPECT_NE(code.str().find("icon_pixels[4096]"), std::string::npos);
}

struct bad_case {
  const char* reason;
  const char* pointer;  // JSON pointer to replace; the value below goes there
  const char* value;    // JSON text, or nullptr to remove the setting
  const char* message;  // must appear in the generator's output
};

class manifest_generator_errors : public manifest_generator,
                                  public testing::WithParamInterface<bad_case> {};

TEST_P(manifest_generator_errors, fail_naming_the_field) {
  const bad_case& c = GetParam();
  json manifest = shipped_manifest();
  const json::json_pointer where(c.pointer);
  if (c.value == nullptr) {
    // Splits the pointer to erase by key: "/identity/identifier" gives the parent "/identity" and
    // the key "identifier". For "/identity" the parent is the empty pointer, which means the whole
    // document.
    manifest[where.parent_pointer()].erase(where.back());
  } else {
    // Indexing by pointer adds a key that does not exist, which is how "/app/windoes" and
    // "/updater" get in; "/bundle/icons/1" replaces the second list entry, the 32x32 PNG.
    manifest[where] = json::parse(c.value);
  }
  const run_result r = run_json(manifest);
  EXPECT_EQ(r.status, 1) << c.reason << "\n" << r.output;
  // A substring search, so a case can stop after the field name, as "bundle.icons[1]: " does,
  // where the rest of the message is not pinned down.
  EXPECT_NE(r.output.find(c.message), std::string::npos) << c.reason << "\n" << r.output;
  EXPECT_FALSE(fs::exists(output())) << c.reason << ": output written despite the error";
}

INSTANTIATE_TEST_SUITE_P(
    fields, manifest_generator_errors,
    testing::Values(
        bad_case{"identifier not reverse-domain", "/identity/identifier", R"("orlendis")",
                 "identity.identifier: \"orlendis\" is not a reverse-domain name"},
        bad_case{"identifier label with a slash", "/identity/identifier",
                 R"("com.orlendis/desktop")", "identity.identifier:"},
        bad_case{"identifier missing", "/identity/identifier", nullptr,
                 "identity.identifier: required setting is missing"},
        bad_case{"identity section missing", "/identity", nullptr,
                 "identity: required section is missing"},
        bad_case{"version not SemVer", "/identity/version", R"("1.0")",
                 "identity.version: invalid semantic version \"1.0\""},
        bad_case{"product name not a string", "/identity/product_name", "42",
                 "identity.product_name: expected a string, found a number"},
        bad_case{"dev server address relative", "/build/dev_server_url", R"("127.0.0.1:1420")",
                 "build.dev_server_url: not an absolute URL"},
        bad_case{"front end neither text nor list", "/build/frontend_dir", "true",
                 "build.frontend_dir: expected a URL, a directory or a list of files"},
        bad_case{"switch given as text", "/app/global_api_object", R"("no")",
                 "app.global_api_object: expected a boolean, found a string"},
        bad_case{"misspelt setting", "/app/windoes", "[]", "app.windoes: unknown setting"},
        bad_case{"unknown section", "/updater", "{}", "updater: unknown setting"},
        bad_case{"window without a label", "/app/windows", R"([{"title": "x"}])",
                 "app.windows[0].label: required setting is missing"},
        bad_case{"two windows, one label", "/app/windows",
                 R"([{"label": "main"}, {"label": "main"}])",
                 "app.windows[1].label: \"main\" is used by an earlier window"},
        bad_case{"negative window width", "/app/windows", R"([{"label": "main", "width": -5}])",
                 "app.windows[0].width: expected a whole number of pixels"},
        bad_case{"permission not in the catalogue", "/security/capabilities",
                 R"([{"identifier": "c", "permissions": ["window:allow-fly"]}])",
                 "security.capabilities[0].permissions[0]: \"window:allow-fly\" is not a "
                 "permission"},
        bad_case{"isolation of an unknown kind", "/security/isolation", R"("strict")",
                 "security.isolation: expected \"plain\""},
        bad_case{"extra header value not text", "/security/extra_headers", R"({"X-A": 1})",
                 "security.extra_headers.X-A: expected a string"},
        bad_case{"icon list without the 32x32 PNG", "/bundle/icons", R"(["icons/icon.ico"])",
                 "bundle.icons: no 32x32.png"},
        bad_case{"32x32 icon missing", "/bundle/icons/1", R"("nowhere/32x32.png")",
                 "bundle.icons[1]: "},
        bad_case{"32x32 icon of the wrong size", "/bundle/icons/1", R"("big/32x32.png")",
                 "is 128x128, expected 32x32"},
        bad_case{"32x32 icon not a PNG", "/bundle/icons/1", R"("bad/32x32.png")",
                 "cannot read as PNG"},
        bad_case{"ICO icon not an ICO file", "/bundle/icons/0", R"("bad/icon.ico")",
                 "bad/icon.ico: not an ICO file"},
        bad_case{"ICO icon cut short", "/bundle/icons/0", R"("short/icon.ico")",
                 "lies outside the file"},
        bad_case{"icon list entry not text", "/bundle/icons/0", "7",
                 "bundle.icons[0]: expected a string, found a number"},
        bad_case{"plugins not a map", "/plugins", "[]",
                 "plugins: expected an object, found a list"}));

TEST_F(manifest_generator, not_json_is_reported_with_its_position) {
  const run_result r = run_text("{\n  \"identity\": {\n");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("manifest.json: not valid JSON"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("line 3"), std::string::npos) << r.output;
}

TEST_F(manifest_generator, every_bad_field_is_named_in_one_run) {
  json manifest = shipped_manifest();
  // SemVer allows no leading zero in a number, so "01" is invalid. The second mistake sits in
  // another section: the generator has to read on after the first problem for both messages to
  // appear.
  manifest["identity"]["version"] = "01.0.0";
  manifest["bundle"]["active"] = "yes";
  const run_result r = run_json(manifest);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("identity.version: invalid semantic version"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("bundle.active: expected a boolean"), std::string::npos) << r.output;
}

}  // namespace
