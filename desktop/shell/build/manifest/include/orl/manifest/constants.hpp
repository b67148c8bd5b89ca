#pragma once
// The manifest's values as constants of the executable, written by the manifest generator at
// build time from desktop/shell/manifest.json.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "orl/app_context/manifest.hpp"

namespace orl::manifest {

struct identity_constants {
  std::optional<std::string_view> product_name;
  std::optional<std::string_view> version;
  std::string_view identifier;
  std::optional<std::string_view> executable_name;
};

enum class frontend_kind { absent, url, directory, files };

// The front-end source as written: one URL text, one directory, or the file list.
struct frontend_constants {
  frontend_kind kind = frontend_kind::absent;
  std::span<const std::string_view> values;
};

extern const identity_constants identity;
extern const std::optional<std::string_view> dev_server_url;
extern const frontend_constants frontend;
extern const std::span<const std::string_view> bundle_icons;
// The build's package version (the project's), used when the manifest gives none.
extern const std::string_view build_package_version;

// The default window icon decoded from the bundle's 32x32 PNG: RGBA, straight alpha, top row first.
extern const std::span<const std::uint8_t> default_icon_rgba;
extern const std::uint32_t default_icon_width;
extern const std::uint32_t default_icon_height;

// Sets every manifest setting not covered by the constants above to the manifest's value.
void fill_other_settings(orl::manifest_record& record);

}  // namespace orl::manifest
