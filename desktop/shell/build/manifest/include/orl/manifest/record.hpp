#pragma once
// The manifest compiled into the executable, written by the manifest generator at build time
// from desktop/shell/manifest.json.

#include <cstdint>
#include <span>
#include <string_view>

#include "orl/app_context/context.hpp"
#include "orl/app_context/manifest.hpp"
#include "orl/url/url.hpp"

namespace orl::manifest {

// The whole manifest record, every setting at the manifest's value. Its URLs are parsed on each
// call (parse_setting).
orl::manifest_record record();

// The build's package version (the project's), used when the manifest gives none.
extern const std::string_view build_package_version;

// The default window icon decoded from the bundle's 32x32 PNG: RGBA, straight alpha, top row first.
extern const std::span<const std::uint8_t> default_icon_rgba;
extern const std::uint32_t default_icon_width;
extern const std::uint32_t default_icon_height;

// One image of each square size the bundle icons give (their PNG files and the images inside their
// ICO file), smallest first, the default icon's size among them.
extern const std::span<const orl::image_view> window_icons;

// A URL setting of the record. The generator checked that it parses; if it ever does not, this
// throws the fatal failure (orl::throw_fatal), naming the setting.
orl::url::url parse_setting(std::string_view setting, std::string_view text);

}  // namespace orl::manifest
