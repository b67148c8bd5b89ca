#include "orl/manifest/build_context.hpp"

#include <string>
#include <utility>

#include "orl/base/fatal.hpp"
#include "orl/manifest/record.hpp"
#include "orl/url/url.hpp"

namespace orl {

orl::app_context build_app_context(const orl::assets::bundle* bundle) {
  app_context context;
  // The manifest record as the generator compiled it in; only the URL settings are parsed here.
  context.manifest = manifest::record();
  const manifest_record& m = context.manifest;

  // The package record: the product's name and version, falling back to the package's own.
  package_record& p = context.package;
  p.authors = "Orlendis";
  p.description = "Orlendis desktop shell";
  p.package_name = "orlendis-desktop";
  p.name = m.product_name.value_or(p.package_name);
  // Without a manifest version the build's own package version stands in.
  const std::string_view version_text =
      m.version ? std::string_view(*m.version) : manifest::build_package_version;
  auto version = orl::semver::parse(version_text);
  if (!version) orl::throw_fatal("version: " + version.error().message);
  p.version = std::move(*version);

  // The command access tables: the permission catalogue and no grant (the manifest's capabilities
  // are not read), so every bridge request is refused.
  context.access.catalogue = build_permission_catalogue();
  context.access.app_manifest_present = false;

  // The default window icon borrows the constant pixels; the bundle stays the caller's.
  context.default_icon = image_view{manifest::default_icon_rgba, manifest::default_icon_width,
                                    manifest::default_icon_height};
  context.window_icons = manifest::window_icons;
  context.asset_bundle = bundle;
  return context;
}

}  // namespace orl
