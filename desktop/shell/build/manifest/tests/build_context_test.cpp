/*
 * Checks the application context that build_app_context makes from the compiled-in manifest
 * record. Expected values come from outside the generated code where possible: the manifest file
 * is parsed again and the committed PNG is decoded again. The later tests look at the access
 * tables and then run command decisions against them, using the front end setting carried in the
 * same context.
 */
#include "orl/manifest/build_context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orl/manifest/record.hpp"

namespace {

// Builds a fresh context for each test, since gtest constructs the fixture anew every time.
class built_context : public testing::Test {
 protected:
  // The context keeps the caller's bundle by address; an empty one shows that.
  const orl::assets::bundle m_empty_bundle{{}, {}, {}, {}};
  // The order of these members matters: the pointer needs the bundle above it, and the context
  // below is initialised from the pointer.
  const orl::assets::bundle* m_bundle = &m_empty_bundle;
  const orl::app_context m_context = orl::build_app_context(m_bundle);
};

// A text setting as the manifest file writes it: null when absent.
nlohmann::json text_of(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// What the context carries is what desktop/shell/manifest.json says, read here from the file
// itself: the generator compiled it in and nothing on the way dropped or changed a setting.
TEST_F(built_context, carries_the_settings_of_the_manifest_file) {
  std::ifstream in(ORL_MANIFEST_FILE);
  ASSERT_TRUE(in) << ORL_MANIFEST_FILE;
  const auto file = nlohmann::json::parse(in);
  const orl::manifest_record& m = m_context.manifest;
  // Stays null when the front end is absent or is not a directory; the table then carries a JSON
  // null, which matches only a null in the file.
  const auto* frontend =
      m.build.frontend_dir ? std::get_if<orl::frontend_directory>(&*m.build.frontend_dir) : nullptr;
  nlohmann::json extra_headers = nullptr;
  if (m.security.extra_headers) extra_headers = *m.security.extra_headers;
  // Each row pairs a place in the file with the value the context carries, turned into JSON so
  // that one comparison serves strings, booleans, lists and maps alike.
  const struct {
    const char* pointer;
    nlohmann::json carried;
  } cases[] = {
      {"/identity/product_name", text_of(m.product_name)},
      {"/identity/version", text_of(m.version)},
      {"/identity/identifier", m.identifier},
      {"/identity/executable_name", text_of(m.executable_name)},
      {"/build/dev_server_url", m.build.dev_server_url
                                    ? nlohmann::json(std::string(m.build.dev_server_url->href()))
                                    : nlohmann::json(nullptr)},
      {"/build/frontend_dir", frontend != nullptr ? nlohmann::json(frontend->path) : nullptr},
      {"/build/watch_dirs", m.build.watch_dirs},
      {"/build/compress_assets", m.build.compress_assets},
      {"/app/gtk_app_id_from_identifier", m.app.gtk_app_id_from_identifier},
      {"/security/freeze_prototype", m.security.freeze_prototype},
      {"/security/extra_headers", extra_headers},
      {"/bundle/icons", m.bundle.icons},
      {"/plugins", m.plugins},
  };
  for (const auto& c : cases) {
    const nlohmann::json::json_pointer at(c.pointer);
    // Every setting in the table must be written out in the file, as null if it has no value;
    // asserting this first names the missing pointer, where at() would throw.
    ASSERT_TRUE(file.contains(at)) << c.pointer;
    EXPECT_EQ(c.carried, file.at(at)) << c.pointer;
  }
  const auto& windows = file.at("app").at("windows");
  // The counts must agree before the loop indexes both lists with the same i.
  ASSERT_EQ(m.app.windows.size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // A window without a label in the file is expected to carry an empty one.
    EXPECT_EQ(m.app.windows[i].label, windows[i].value("label", "")) << "window " << i;
  }
}

TEST_F(built_context, package_record_follows_the_manifest_and_keeps_the_bundle) {
  const orl::manifest_record& m = m_context.manifest;
  const orl::package_record& p = m_context.package;
  // Both the name and the version have a fallback: the package name when the manifest gives no
  // product name, and the version compiled in by the generator when it gives none.
  EXPECT_EQ(p.name, m.product_name.value_or(p.package_name));
  EXPECT_EQ(orl::semver::to_string(p.version),
            m.version.value_or(std::string(orl::manifest::build_package_version)));
  EXPECT_EQ(m_context.asset_bundle, m_bundle) << "the caller's bundle, by address";
}

// Decodes the committed PNG here, independently of the generator's copy.
std::vector<std::uint8_t> decode_committed_icon() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string file = std::string(ORL_ICONS_DIR) + "/32x32.png";
  // Either failure returns an empty vector, which the caller's size assertion catches.
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

TEST_F(built_context, default_icon_is_the_32x32_png_as_straight_rgba) {
  ASSERT_TRUE(m_context.default_icon.has_value());
  const orl::image_view& icon = *m_context.default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const std::vector<std::uint8_t> expected = decode_committed_icon();
  // std::equal takes its length from `expected` alone, so both sizes are asserted before it runs.
  ASSERT_EQ(expected.size(), 4096u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), icon.rgba.begin()));

  // The picture: transparent corners, slate tile, off-white star, blue-grey centre dot.
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Four bytes per pixel, row by row: (16, 10) starts at (10 * 32 + 16) * 4 = 1344, and (31, 31)
    // ends at the last byte, 4095.
    const std::size_t i = (y * 32 + x) * 4;
    return std::array<int, 4>{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
  };
  // Allows each channel to differ by up to 6, so 39 accepts 33 to 45; the exact bytes are already
  // compared above.
  auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::abs(got[c] - want[c]) > 6) return false;
    }
    return true;
  };
  const struct {
    std::uint32_t x, y;
    std::array<int, 4> rgba;
    const char* what;
  } probes[] = {
      {0, 0, {0, 0, 0, 0}, "top-left corner"},
      {31, 0, {0, 0, 0, 0}, "top-right corner"},
      {0, 31, {0, 0, 0, 0}, "bottom-left corner"},
      {31, 31, {0, 0, 0, 0}, "bottom-right corner"},
      {8, 8, {39, 49, 59, 255}, "tile"},
      {24, 24, {39, 49, 59, 255}, "tile"},
      {16, 10, {244, 246, 248, 255}, "upper arm"},
      {10, 16, {244, 246, 248, 255}, "left arm"},
      {22, 16, {244, 246, 248, 255}, "right arm"},
      {16, 22, {244, 246, 248, 255}, "lower arm"},
      {16, 16, {102, 131, 146, 255}, "centre dot"},
      {13, 16, {39, 49, 59, 255}, "dark ring"},
  };
  for (const auto& p : probes) {
    EXPECT_TRUE(near(pixel(p.x, p.y), p.rgba)) << p.what << " at " << p.x << "," << p.y;
  }
}

TEST_F(built_context, access_tables_name_permissions_and_grant_nothing) {
  const orl::access_tables& t = m_context.access;
  // The count is exact, so adding or removing a permission group means changing this number too.
  EXPECT_EQ(t.catalogue.groups.size(), 10u);
  EXPECT_GT(t.catalogue.permission_count(), 0u);
  EXPECT_TRUE(t.allowed.empty());
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_FALSE(t.app_manifest_present);
}

// The built context, as the bridge will use it.
TEST_F(built_context, pages_get_no_command) {
  const auto& frontend = m_context.manifest.build.frontend_dir;
  // The expected text depends on both page and command: "greet" is "not found" from the orlendis
  // page but "not allowed by ACL" from the http and https ones, while a plugin command is "not
  // allowed by ACL" even from the orlendis page.
  const struct {
    const char* page;
    const char* command;
    const char* message;
  } cases[] = {
      {"https://localhost/", "plugin:window|close",
       "Command plugin:window|close not allowed by ACL"},
      {"https://example.test:8443/", "greet", "Command greet not allowed by ACL"},
      {"http://127.0.0.1:1420/", "greet", "Command greet not allowed by ACL"},
      {"orlendis://localhost/index.html", "greet", "Command greet not found"},
      {"orlendis://localhost/index.html", "plugin:app|version",
       "Command plugin:app|version not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // Whether the page is local is worked out from the context's own front end setting, so
    // changing that setting in the manifest can change which message is expected.
    const orl::command_request request{c.command, orl::is_local_page(c.page, frontend), "main",
                                       "main", c.page};
    // Route and message are checked separately, because refusals share one route and differ only
    // in their text.
    const orl::access_decision d = orl::decide_command_access(m_context.access, request, {});
    EXPECT_EQ(d.route, orl::access_route::refused) << c.page << " " << c.command;
    EXPECT_EQ(d.message, c.message);
  }
}

}  // namespace
