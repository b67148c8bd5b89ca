// A manifest that sets every setting to something other than its default, generated and compiled
// like the shipped one: each value must come back through the generated record.
#include <gtest/gtest.h>

#include "orl/manifest/record.hpp"

namespace {

namespace mc = orl::manifest;

// Covers the values that are awkward to carry into C++ source or that take another form than in
// the shipped manifest.
TEST(full_manifest, identity_front_end_and_icons) {
  const orl::manifest_record m = mc::record();
  // A quote, a backslash, a pair of question marks and a two-byte UTF-8 letter must all survive
  // being written as a C++ literal. Comparing the optional with a text also fails when it is
  // empty.
  EXPECT_EQ(m.product_name, "Quote \" and back\\slash and ?? and \xc3\xa9");
  // With no version in the manifest, the record's own stays empty; the package version is a
  // separate constant and must be there regardless.
  EXPECT_FALSE(m.version.has_value());
  EXPECT_EQ(mc::build_package_version, ORL_PROJECT_VERSION);
  EXPECT_EQ(m.identifier, "test.orlendis.full");
  EXPECT_EQ(m.executable_name, "full-app");
  ASSERT_TRUE(m.build.dev_server_url.has_value());
  EXPECT_EQ(m.build.dev_server_url->href(), "http://localhost:5173/");
  ASSERT_TRUE(m.build.frontend_dir.has_value());
  // An http text is read as a served front end, not as a directory, so this alternative of the
  // variant must be the one held.
  const auto* served = std::get_if<orl::frontend_url>(&*m.build.frontend_dir);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->location.href(), "http://localhost:5173/app/");
  // The path comes back as it was written, not resolved against the manifest's directory.
  EXPECT_EQ(m.bundle.icons, std::vector<std::string>{"../../../../icons/32x32.png"});
  EXPECT_EQ(mc::default_icon_rgba.size(), 4096u);
}

TEST(full_manifest, every_other_setting) {
  const orl::manifest_record m = mc::record();
  const orl::build_settings& b = m.build;
  EXPECT_EQ(b.before_dev_command, "npm run dev");
  EXPECT_EQ(b.before_build_command, "npm run build");
  EXPECT_EQ(b.before_bundle_command, "true");
  EXPECT_EQ(b.runner, "cross");
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma would split the macro's arguments.
  EXPECT_EQ(b.features, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(b.watch_dirs, (std::vector<std::string>{"../src", "../lib"}));
  EXPECT_TRUE(b.strip_unused_commands);
  EXPECT_FALSE(b.compress_assets);

  const orl::app_settings& a = m.app;
  ASSERT_EQ(a.windows.size(), 2u);
  const orl::window_settings& w = a.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1024u);
  EXPECT_EQ(w.height, 768u);
  // Fails if even one of the three flags is true.
  EXPECT_FALSE(w.resizable || w.decorations || w.visible);
  EXPECT_EQ(a.windows[1].label, "second");
  EXPECT_EQ(a.windows[1].width, 800u) << "defaults fill what a window leaves out";
  EXPECT_TRUE(a.windows[1].visible);
  ASSERT_TRUE(a.tray_icon.has_value());
  EXPECT_EQ(a.tray_icon->icon_path, "icons/32x32.png");
  EXPECT_EQ(a.tray_icon->tooltip, "tip");
  EXPECT_TRUE(a.global_api_object);
  EXPECT_TRUE(a.gtk_app_id_from_identifier);
  ASSERT_TRUE(a.directory_overrides.has_value());
  EXPECT_EQ(a.directory_overrides->data, "/d");
  // Overrides are independent of each other: leaving one out between two that are set keeps it
  // empty.
  EXPECT_FALSE(a.directory_overrides->local_data.has_value());
  EXPECT_EQ(a.directory_overrides->cache, "/c");
  EXPECT_TRUE(a.macos_private_interfaces);

  const orl::security_settings& s = m.security;
  using directives = std::map<std::string, std::vector<std::string>>;
  // The two policies cover both forms, a map of directives here and a plain string for `dev_csp`.
  // A directive with a single source is still held as a list of one.
  EXPECT_EQ(
      s.csp,
      orl::csp_policy{(directives{{"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}})});
  EXPECT_EQ(s.dev_csp, orl::csp_policy{std::string("default-src 'self'")});
  EXPECT_TRUE(s.freeze_prototype);
  // This setting can be a boolean or a list; the list form is the one expected here.
  EXPECT_EQ(s.keep_asset_csp, orl::keep_asset_csp_setting{std::vector<std::string>{"script-src"}});
  EXPECT_TRUE(s.file_protocol.enabled);
  // The object form, with separate allow and deny lists, as opposed to a bare list of paths.
  EXPECT_EQ(s.file_protocol.scope,
            orl::file_scope{(orl::file_scope_lists{{"/a/*"}, {"/a/secret"}})});
  EXPECT_EQ(s.isolation, orl::isolation_setting{orl::isolation_isolated{"isolation"}});
  ASSERT_EQ(s.capabilities.size(), 1u);
  const orl::capability& c = s.capabilities[0];
  EXPECT_EQ(c.identifier, "main-window");
  EXPECT_EQ(c.description, "reads");
  EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(c.webviews, std::vector<std::string>{"w*"});
  EXPECT_EQ(c.permissions, (std::vector<std::string>{"window:standard", "app:allow-version"}));
  EXPECT_FALSE(c.local);
  EXPECT_EQ(c.remote_urls, std::vector<std::string>{"https://example.test/*"});
  EXPECT_EQ(s.extra_headers, (std::map<std::string, std::string>{{"X-Frame-Options", "DENY"}}));

  const orl::bundle_settings& bu = m.bundle;
  EXPECT_TRUE(bu.active);
  // Explicit formats are needed to show that the setting was read, since "all" comes back as an
  // empty list.
  EXPECT_EQ(bu.targets, (std::vector<std::string>{"deb", "rpm"}));
  EXPECT_EQ(bu.resources, std::vector<std::string>{"res/*"});
  EXPECT_EQ(bu.external_binaries, std::vector<std::string>{"bin/helper"});
  EXPECT_EQ(bu.copyright, "c");
  EXPECT_EQ(bu.category, "Utility");
  EXPECT_EQ(bu.publisher, "p");
  EXPECT_EQ(bu.homepage, "https://example.test/");
  EXPECT_EQ(bu.short_description, "s");
  EXPECT_EQ(bu.long_description, "l");
  EXPECT_EQ(bu.license, "MIT");
  EXPECT_EQ(bu.license_file, "LICENSE");
  // A plugin's settings are carried as JSON text, so the comparison covers the exact spelling,
  // with no spaces.
  EXPECT_EQ(m.plugins, (std::map<std::string, std::string>{{"alpha", R"({"level":3})"}}));
}

}  // namespace
