#include "orl/manifest/build_context.hpp"

#include <string>
#include <utility>

#include "orl/base/fatal.hpp"
#include "orl/manifest/constants.hpp"
#include "orl/url/url.hpp"

namespace orl {
namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

orl::url::url parse_or_fatal(std::string_view setting, std::string_view text) {
  auto parsed = orl::url::parse(text);
  if (!parsed) {
    orl::raise_fatal(std::string(setting) + " \"" + std::string(text) +
                     "\" is not a valid URL: " + parsed.error().message);
  }
  return std::move(*parsed);
}

std::optional<frontend_source> make_frontend() {
  const auto& f = manifest::frontend;
  switch (f.kind) {
    case manifest::frontend_kind::absent:
      return std::nullopt;
    case manifest::frontend_kind::url:
      return frontend_url{parse_or_fatal("frontend_dir", f.values.front())};
    case manifest::frontend_kind::directory:
      return frontend_directory{std::string(f.values.front())};
    case manifest::frontend_kind::files:
      return frontend_files{std::vector<std::string>(f.values.begin(), f.values.end())};
  }
  return std::nullopt;
}

}  // namespace

orl::app_context build_app_context(const orl::assets::bundle* bundle) {
  app_context context;
  manifest_record& m = context.manifest;

  // 1. Identity strings.
  m.product_name = owned(manifest::identity.product_name);
  m.version = owned(manifest::identity.version);
  m.identifier = std::string(manifest::identity.identifier);
  m.executable_name = owned(manifest::identity.executable_name);

  // 2. The development server address (never contacted by the shell; parsed for the record).
  if (manifest::dev_server_url) {
    m.build.dev_server_url = parse_or_fatal("dev_server_url", *manifest::dev_server_url);
  }

  // 3. Front end, bundle icons, and every other setting.
  m.build.frontend_dir = make_frontend();
  m.bundle.icons.assign(manifest::bundle_icons.begin(), manifest::bundle_icons.end());
  manifest::fill_other_settings(m);

  // 4. Package record.
  package_record& p = context.package;
  p.authors = "Orlendis";
  p.description = "Orlendis desktop shell";
  p.package_name = "orlendis-desktop";
  p.name = m.product_name.value_or(p.package_name);
  // Without a manifest version the build's own package version stands in.
  const std::string_view version_text =
      manifest::identity.version.value_or(manifest::build_package_version);
  auto version = orl::semver::parse(version_text);
  if (!version) orl::raise_fatal("version: " + version.error().message);
  p.version = std::move(*version);

  // 5, 6. Permission catalogue, then the tables around it; nothing is granted.
  context.access.catalogue = build_permission_catalogue();
  context.access.app_manifest_present = false;

  // 7. The default icon borrows the constant pixels; the bundle stays the caller's.
  context.default_icon = image_view{manifest::default_icon_rgba, manifest::default_icon_width,
                                    manifest::default_icon_height};
  context.asset_bundle = bundle;
  return context;
}

}  // namespace orl
