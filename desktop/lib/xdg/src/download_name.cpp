#include "orl/xdg/download_name.hpp"

namespace orl::xdg {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view unknown_stem = "Unknown";
// Far beyond any real directory; only stops a loop over a hostile, ever-growing directory.
constexpr unsigned max_attempts = 100000;
}  // namespace

std::string safe_file_name(std::string_view suggested) {
  if (const std::size_t slash = suggested.rfind('/'); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  name.reserve(suggested.size());
  for (const char c : suggested) {
    if (c != '\0') name.push_back(c);
  }
  if (name.empty() || name == "." || name == "..") return std::string(unknown_stem);
  return name;
}

name_parts split_name(std::string_view file_name) {
  const std::size_t dot = file_name.find('.');
  if (dot == std::string_view::npos) return {std::string(file_name), {}};
  return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot))};
}

std::string data_url_stem(std::string_view request_url, std::string stem) {
  if (!request_url.starts_with("data:")) return stem;
  const std::size_t slash = request_url.find('/');
  if (slash == std::string_view::npos) return stem;
  const std::size_t comma = request_url.find(',', slash + 1);
  if (comma == std::string_view::npos) return stem;
  const std::string_view prefix = request_url.substr(slash + 1, comma - slash);  // keeps the ","
  if (std::string_view(stem).starts_with(prefix)) return std::string(unknown_stem);
  return stem;
}

result<fs::path> download_destination(const fs::path& base, std::string_view request_url,
                                      std::string_view suggested,
                                      const std::function<bool(const fs::path&)>& exists) {
  name_parts parts = split_name(safe_file_name(suggested));
  parts.stem = data_url_stem(request_url, std::move(parts.stem));

  fs::path candidate = base / (parts.stem + parts.extension);
  for (unsigned n = 1; exists(candidate); ++n) {
    if (n > max_attempts) {
      return fail(error_kind::io, "no free file name for the download in " + base.string());
    }
    candidate = base / (parts.stem + " (" + std::to_string(n) + ")" + parts.extension);
  }
  return candidate;
}

}  // namespace orl::xdg
