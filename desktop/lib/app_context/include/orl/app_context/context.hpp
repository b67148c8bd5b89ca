#pragma once
// The application context: built once at start, then owned, unchanged, by the window shell.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "orl/app_context/access.hpp"
#include "orl/app_context/manifest.hpp"
#include "orl/assets/bundle.hpp"
#include "orl/semver/semver.hpp"

namespace orl {

// Pixels borrowed from a constant of the executable: RGBA, 8 bits a channel, straight alpha,
// rows from the top, width * height * 4 bytes.
struct image_view {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct package_record {
  std::string name;
  orl::semver::version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct app_context {
  manifest_record manifest;
  package_record package;
  std::optional<image_view> default_icon;
  // The default icon at every size the bundle icons give, smallest first (constant data of the
  // executable): what a desktop picks from for a task switcher or a scaled display.
  std::span<const image_view> window_icons;
  access_tables access;
  const orl::assets::bundle* asset_bundle = nullptr;  // constant data of the executable
};

}  // namespace orl
