#pragma once
// The window icons, decoded at build time: the default one (the manifest's 32x32 bundle icon) and
// every size the bundle icons give (PNG files and the images inside an ICO file).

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

// Decodes an ICO file's images (PNG ones, and 32-bit bitmaps with their alpha channel); false with
// `problem` set when the file or one of its images cannot be read.
bool decode_ico(const std::filesystem::path& file, std::vector<rgba_image>& images,
                std::string& problem);

// Every square size the bundle icons give, one image each, smallest first: the PNG files first,
// then the ICO files' images of sizes no PNG gave. Problems are named after "bundle.icons".
std::vector<rgba_image> read_window_icons(const std::filesystem::path& manifest_dir,
                                          const std::vector<std::string>& icons, problems& out);

// Checks that every icon file exists and decodes the one named 32x32.png, which must be 32 by 32;
// paths are relative to `manifest_dir`. Problems are named after "bundle.icons".
rgba_image read_default_icon(const std::filesystem::path& manifest_dir,
                             const std::vector<std::string>& icons, problems& out);

}  // namespace orl::manifest_gen
