#pragma once
// The default window icon: the manifest's 32x32 bundle icon, decoded at build time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "reader.hpp"

namespace orl::manifest_gen {

struct rgba_image {
  std::vector<std::uint8_t> pixels;  // straight alpha, top row first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes a PNG into straight-alpha RGBA; false with `problem` set when it cannot.
bool decode_png(const std::filesystem::path& file, rgba_image& image, std::string& problem);

// Checks that every icon file exists and decodes the one named 32x32.png, which must be 32 by 32;
// paths are relative to `manifest_dir`. Problems are named after "bundle.icons".
rgba_image read_default_icon(const std::filesystem::path& manifest_dir,
                             const std::vector<std::string>& icons, problems& out);

}  // namespace orl::manifest_gen
