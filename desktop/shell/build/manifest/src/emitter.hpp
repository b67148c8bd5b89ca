#pragma once
// The generated source: the manifest record, the build's package version, the default icon and the
// window icons.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fields.hpp"
#include "png_icon.hpp"

namespace orl::manifest_gen {

// The C++ source that defines orl/manifest/record.hpp for `record`, written by `fields`.
std::string generate(const manifest_fields& fields, const orl::manifest_record& record,
                     const rgba_image& icon, const std::vector<rgba_image>& window_icons,
                     std::string_view package_version, const std::filesystem::path& source);

}  // namespace orl::manifest_gen
