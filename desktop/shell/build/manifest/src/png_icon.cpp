/*
 * Turns the bundle icons into RGBA pixels, using libpng for PNG data and a hand-written reader for
 * the bitmaps inside ICO files. PNG data from a file and from an ICO's bytes ends in the same
 * finishing step. An ICO file is loaded whole, and each image's offset and size are checked before
 * its bytes are read. Decoders return false with a problem text, to which the two reading
 * functions add the field path and file name.
 */
#include "png_icon.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace orl::manifest_gen {

namespace fs = std::filesystem;

namespace {

// Finishes a PNG read begun on `image`: straight-alpha RGBA, top row first.
bool finish_png(png_image& image, rgba_image& out, std::string& problem) {
  // The format has to be set before PNG_IMAGE_SIZE, which derives the byte count from it: 32x32 in
  // RGBA takes 32 * 32 * 4 = 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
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

// Starts at the highest byte and shifts the lower ones in: 0x34 0x12 gives 0x12, then 0x1234.
// Nothing is bounds-checked here, so the caller must know that `at + bytes` lies within `data`.
std::uint32_t little_endian(const std::vector<std::uint8_t>& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | data[at + static_cast<std::size_t>(i)];
  return value;
}

constexpr std::size_t ico_header = 6;
constexpr std::size_t ico_entry = 16;
constexpr std::size_t bitmap_header = 40;

// One ICO image that is a bitmap: a BITMAPINFOHEADER, then BGRA rows from the bottom, then a
// 1-bit transparency mask (used only when the alpha channel is empty).
bool decode_ico_bitmap(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t size,
                       rgba_image& out, std::string& problem) {
  // The size test comes first: it guarantees the 40 header bytes that the reads below rely on.
  if (size < bitmap_header || little_endian(data, at, 4) < bitmap_header) {
    problem = "an image has no bitmap header";
    return false;
  }
  const std::uint32_t width = little_endian(data, at + 4, 4);
  const std::uint32_t height = little_endian(data, at + 8, 4) / 2;  // colour rows, then mask rows
  const std::uint32_t bits = little_endian(data, at + 14, 2);
  const std::uint32_t compression = little_endian(data, at + 16, 4);
  if (bits != 32 || compression != 0) {
    problem = "an image has " + std::to_string(bits) + "-bit pixels (compression " +
              std::to_string(compression) + "); only 32-bit ones are read";
    return false;
  }
  // A negative height is turned away here too: -64 reads as 4294967232, halves to 2147483616 and
  // exceeds 1024.
  if (width == 0 || height == 0 || width > 1024 || height > 1024) {
    problem = "an image is " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  const std::size_t row = std::size_t{width} * 4;
  // Mask rows are padded to 4-byte units: a width of 48 needs 6 bytes but takes (48 + 31) / 32 * 4
  // = 8.
  const std::size_t mask_row = (std::size_t{width} + 31) / 32 * 4;
  const std::size_t pixels_at = at + little_endian(data, at, 4);
  // Both loops below depend on this check to stay inside the image. A 32x32 one with a 40-byte
  // header needs 40 + 128 * 32 + 4 * 32 = 4264 bytes.
  if (pixels_at + row * height + mask_row * height > at + size) {
    problem = "an image is shorter than its size";
    return false;
  }
  out.width = width;
  out.height = height;
  out.pixels.assign(row * height, 0);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Output row 0 comes from stored row height - 1, and the copy swaps blue and red.
    const std::uint8_t* from = &data[pixels_at + row * (height - 1 - y)];
    std::uint8_t* to = &out.pixels[row * y];
    for (std::uint32_t x = 0; x < width; ++x) {
      to[x * 4] = from[x * 4 + 2];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4];
      to[x * 4 + 3] = from[x * 4 + 3];
      any_alpha = any_alpha || from[x * 4 + 3] != 0;
    }
  }
  // Alpha that is zero throughout would make the whole picture invisible, so opacity comes from
  // the mask instead; one non-zero alpha value leaves the mask unread.
  if (!any_alpha) {
    const std::size_t mask_at = pixels_at + row * height;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bit: x = 10 is in byte 1, bit 7 - 2 = 5.
        const std::uint8_t bits_byte = data[mask_at + mask_row * (height - 1 - y) + x / 8];
        const bool transparent = ((bits_byte >> (7 - x % 8)) & 1) != 0;
        out.pixels[row * y + x * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return true;
}

}  // namespace

bool decode_png(const fs::path& file, rgba_image& out, std::string& problem) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    problem = std::string("cannot read as PNG: ") + image.message;
    return false;
  }
  return finish_png(image, out, problem);
}

// Images are appended as they are decoded, so a failure at a later entry leaves the earlier ones
// in `images`; callers should use them only on true.
bool decode_ico(const fs::path& file, std::vector<rgba_image>& images, std::string& problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "cannot open";
    return false;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (data.size() < ico_header || little_endian(data, 0, 2) != 0 ||
      little_endian(data, 2, 2) != 1) {
    problem = "not an ICO file";
    return false;
  }
  const std::uint32_t count = little_endian(data, 4, 2);
  if (count == 0 || data.size() < ico_header + ico_entry * count) {
    problem = "the ICO file's directory is empty or cut short";
    return false;
  }
  static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ico_header + ico_entry * i;
    const std::size_t size = little_endian(data, entry + 8, 4);
    const std::size_t at = little_endian(data, entry + 12, 4);
    // Testing `at` first keeps the subtraction from wrapping around.
    if (at > data.size() || size > data.size() - at) {
      problem = "image " + std::to_string(i + 1) + " lies outside the file";
      return false;
    }
    rgba_image image;
    std::string why;
    bool decoded = false;
    // The size test also keeps `data[at]` from being touched for an empty image at the very end of
    // the file.
    if (size >= sizeof png_signature &&
        std::memcmp(&data[at], png_signature, sizeof png_signature) == 0) {
      png_image png{};
      png.version = PNG_IMAGE_VERSION;
      if (png_image_begin_read_from_memory(&png, &data[at], size) != 0) {
        decoded = finish_png(png, image, why);
      } else {
        why = std::string("cannot read as PNG: ") + png.message;
      }
    } else {
      decoded = decode_ico_bitmap(data, at, size, image, why);
    }
    if (!decoded) {
      problem = "image " + std::to_string(i + 1) + ": " + why;
      return false;
    }
    images.push_back(std::move(image));
  }
  return true;
}

std::vector<rgba_image> read_window_icons(const fs::path& manifest_dir,
                                          const std::vector<std::string>& icons, problems& out) {
  std::vector<rgba_image> found;
  std::set<std::uint32_t> sizes;
  auto keep = [&](rgba_image image) {
    // The insert fails for a width already kept, so the first image of a size wins; images that
    // are not square are dropped without a problem.
    if (image.width == image.height && sizes.insert(image.width).second) {
      found.push_back(std::move(image));
    }
  };
  // PNG files first: an ICO file's image of the same size is the same picture, at best.
  for (const bool png_pass : {true, false}) {
    for (std::size_t i = 0; i < icons.size(); ++i) {
      const fs::path file = manifest_dir / icons[i];
      const std::string extension = file.extension().string();
      // Missing files are passed over because read_default_icon reports them. A file that is
      // neither kind gets through in the second pass only, so it is reported once.
      if (!fs::is_regular_file(file) || (extension == ".png") != png_pass) continue;
      std::string problem;
      if (extension == ".png") {
        rgba_image image;
        if (decode_png(file, image, problem)) keep(std::move(image));
      } else if (extension == ".ico") {
        std::vector<rgba_image> images;
        if (decode_ico(file, images, problem)) {
          for (auto& image : images)
            keep(std::move(image));
        }
      } else {
        problem = "neither a .png nor an .ico file";
      }
      if (!problem.empty()) out.add(index_path("bundle.icons", i), file.string() + ": " + problem);
    }
  }
  // Widths are unique by now, so the order is fully determined by this comparison.
  std::sort(found.begin(), found.end(),
            [](const rgba_image& a, const rgba_image& b) { return a.width < b.width; });
  return found;
}

rgba_image read_default_icon(const fs::path& manifest_dir, const std::vector<std::string>& icons,
                             problems& out) {
  rgba_image icon;
  // An index equal to the list's size means "not found"; when several entries have the name, the
  // last one is used.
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
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const fs::path file = manifest_dir / icons[i];
    if (!fs::is_regular_file(file)) {
      out.add(index_path("bundle.icons", i), file.string() + ": no such file");
    }
  }
  return icon;
}

}  // namespace orl::manifest_gen
