/*
 * Finds the bundle icon named 32x32.png, decodes it with libpng's simplified API and checks its
 * size. Failures go into the shared problem list and the image is still returned, so callers must
 * look at that list before using the pixels.
 */
#include "png_icon.hpp"

#include <png.h>

namespace orl::manifest_gen {

namespace fs = std::filesystem;

bool decode_png(const fs::path& file, rgba_image& out, std::string& problem) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    problem = std::string("cannot read as PNG: ") + image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on image.format, so the format is set first; a 32x32 RGBA image needs
  // 32 * 32 * 4 = 4096 bytes.
  out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    problem = std::string("cannot decode PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  out.width = image.width;
  out.height = image.height;
  return true;
}

rgba_image read_default_icon(const fs::path& manifest_dir, const std::vector<std::string>& icons,
                             problems& out) {
  rgba_image icon;
  // icons.size() stands for "not found", and an empty list therefore reports the missing icon too.
  std::size_t index = icons.size();
  for (std::size_t i = 0; i < icons.size(); ++i) {
    if (fs::path(icons[i]).filename() == "32x32.png") index = i;
  }
  if (index == icons.size()) {
    out.add("bundle.icons", "no 32x32.png in the list; the default window icon is made from it");
  } else {
    const std::string field = index_path("bundle.icons", index);
    const fs::path file = manifest_dir / icons[index];
    std::string problem;
    if (!decode_png(file, icon, problem)) {
      out.add(field, file.string() + ": " + problem);
    } else if (icon.width != 32 || icon.height != 32) {
      out.add(field, file.string() + ": is " + std::to_string(icon.width) + "x" +
                         std::to_string(icon.height) + ", expected 32x32");
    }
  }
  // Runs whatever the decode gave, so one run names every missing icon.
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const fs::path file = manifest_dir / icons[i];
    if (!fs::is_regular_file(file)) {
      out.add(index_path("bundle.icons", i), file.string() + ": no such file");
    }
  }
  return icon;
}

}  // namespace orl::manifest_gen
