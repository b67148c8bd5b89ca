/*
 * Compares the application context compiled from the shipped manifest with values written out by
 * hand, so a change to that manifest or to its 32x32 icon needs a matching change here. The
 * fixture builds the context anew for each test around an empty asset bundle. The icon test
 * decodes the committed PNG a second time and compares the pixels, and the last test passes the
 * context through the page check and the access decision and expects refusals. The other tests
 * read plain fields.
 */
#include "orl/manifest/build_context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class built_context : public testing::Test {
 protected:
  // The context keeps the caller's bundle by address; an empty one shows that.
  const orl::assets::bundle m_empty_bundle{{}, {}, {}, {}};
  // Members are built in the order they are declared, so the bundle exists before its address is
  // taken and the context is made last. Destruction runs the other way, and the context goes
  // before the bundle it points to. Keep this order.
  const orl::assets::bundle* m_bundle = &m_empty_bundle;
  const orl::app_context m_context = orl::build_app_context(m_bundle);
};

TEST_F(built_context, identity_and_package_record) {
  const orl::manifest_record& m = m_context.manifest;
  EXPECT_EQ(m.product_name, "Orlendis");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.identifier, "com.orlendis.desktop");
  EXPECT_FALSE(m.executable_name.has_value());

  const orl::package_record& p = m_context.package;
  EXPECT_EQ(p.name, "Orlendis");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(orl::semver::to_string(p.version), "1.0.0");
  EXPECT_EQ(p.authors, "Orlendis");
  EXPECT_EQ(p.description, "Orlendis desktop shell");
  EXPECT_EQ(p.package_name, "orlendis-desktop");
  EXPECT_EQ(m_context.asset_bundle, m_bundle);
}

TEST_F(built_context, build_settings) {
  const orl::build_settings& b = m_context.manifest.build;
  ASSERT_TRUE(b.dev_server_url.has_value());
  EXPECT_EQ(b.dev_server_url->href(), "http://127.0.0.1:1420/");
  EXPECT_EQ(b.dev_server_url->hostname(), "127.0.0.1");
  EXPECT_EQ(b.dev_server_url->port(), 1420);
  ASSERT_TRUE(b.frontend_dir.has_value());
  const auto* dir = std::get_if<orl::frontend_directory>(&*b.frontend_dir);
  ASSERT_NE(dir, nullptr) << "the front end is a directory, so no web page counts as local";
  EXPECT_EQ(dir->path, "../../web/dist");
  // An optional counts as true when it holds a value, so one set command is enough to fail this
  // line, though the failure does not tell which.
  EXPECT_FALSE(b.before_dev_command || b.before_build_command || b.before_bundle_command);
  EXPECT_FALSE(b.runner || b.features);
  EXPECT_TRUE(b.watch_dirs.empty());
  EXPECT_FALSE(b.strip_unused_commands);
  EXPECT_TRUE(b.compress_assets);
}

TEST_F(built_context, app_security_bundle_and_plugin_settings) {
  const orl::app_settings& a = m_context.manifest.app;
  EXPECT_TRUE(a.windows.empty());
  EXPECT_FALSE(a.tray_icon.has_value());
  EXPECT_FALSE(a.global_api_object);
  EXPECT_FALSE(a.gtk_app_id_from_identifier);
  EXPECT_FALSE(a.directory_overrides.has_value());
  EXPECT_FALSE(a.macos_private_interfaces);

  const orl::security_settings& s = m_context.manifest.security;
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_EQ(s.keep_asset_csp, orl::keep_asset_csp_setting{false});
  EXPECT_FALSE(s.file_protocol.enabled);
  // A scope is either a plain list of paths or allow and deny lists; this expects the plain form
  // with nothing in it.
  EXPECT_EQ(s.file_protocol.scope, orl::file_scope{std::vector<std::string>{}});
  EXPECT_TRUE(std::holds_alternative<orl::isolation_plain>(s.isolation));
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.extra_headers.has_value());

  const orl::bundle_settings& bu = m_context.manifest.bundle;
  EXPECT_FALSE(bu.active);
  EXPECT_TRUE(bu.targets.empty()) << "every package format";
  // Vector equality includes the order, so moving an icon in the manifest fails here too.
  EXPECT_EQ(bu.icons, (std::vector<std::string>{"icons/icon.ico", "icons/32x32.png",
                                                "icons/128x128.png", "icons/128x128@2x.png"}));
  EXPECT_TRUE(bu.resources.empty());
  EXPECT_FALSE(bu.publisher || bu.license || bu.homepage);
  EXPECT_TRUE(m_context.manifest.plugins.empty());
}

// Decodes the committed PNG here, independently of the generator's copy.
std::vector<std::uint8_t> decode_committed_icon() {
  png_image image{};
  // libpng refuses an image whose version is not set, and expects the other members to be zero,
  // which the empty braces above see to.
  image.version = PNG_IMAGE_VERSION;
  const std::string file = std::string(ORL_ICONS_DIR) + "/32x32.png";
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  // The format is chosen between the two read calls: the first has filled in width and height, and
  // PNG_IMAGE_SIZE multiplies them by the channels of this format, here 32 * 32 * 4 = 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // Background and colour map are null because alpha is kept and the format has no palette; a row
  // stride of 0 means rows without padding. A failed read gives an empty vector, which the
  // caller's size check turns into a test failure.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

TEST_F(built_context, default_icon_is_the_32x32_png_as_straight_rgba) {
  ASSERT_TRUE(m_context.default_icon.has_value());
  const orl::image_view& icon = *m_context.default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // These size checks are ASSERTs because what follows indexes the pixels without bounds checks:
  // std::equal reads as many bytes from the icon as the decoded copy holds.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const std::vector<std::uint8_t> expected = decode_committed_icon();
  ASSERT_EQ(expected.size(), 4096u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), icon.rgba.begin()));

  // The picture: transparent corners, slate tile, off-white star, blue-grey centre dot.
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Rows follow each other from the top, four bytes a pixel: (16, 10) starts at (10 * 32 + 16) *
    // 4 = 1344, and (31, 31) at 4092, the last four bytes.
    const std::size_t i = (y * 32 + x) * 4;
    return std::array<int, 4>{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
  };
  auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Each channel, alpha included, may be off by 6, so 244 accepts 238 to 250. The channels are
      // held as int so that the difference can go below zero before abs.
      if (std::abs(got[c] - want[c]) > 6) return false;
    }
    return true;
  };
  // The ring probe expects the tile's colour: on row 16 it lies at x 13, between the left arm at
  // 10 and the centre dot at 16, and shows that the two do not touch.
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
  EXPECT_EQ(t.catalogue.groups.size(), 10u);
  // A filled catalogue grants nothing by itself: it names what could be allowed, while the empty
  // tables below hold what is.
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
  // The wording depends on the page as well as the command: "greet" is refused by the ACL for the
  // http and https pages but is "not found" for the orlendis page, where the plugin command still
  // gets the ACL wording.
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
    // Whether the page is local is worked out first from its address and the front-end setting,
    // since the decision takes it as part of the request.
    const orl::command_request request{c.command, orl::is_local_page(c.page, frontend), "main",
                                       "main", c.page};
    const orl::access_decision d = orl::decide_command_access(m_context.access, request, {});
    EXPECT_EQ(d.route, orl::access_route::refused) << c.page << " " << c.command;
    EXPECT_EQ(d.message, c.message);
  }
}

}  // namespace
