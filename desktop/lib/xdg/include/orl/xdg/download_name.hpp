#pragma once
// Where a download is saved: the base directory plus a free file name derived from the name the
// engine suggests. Pure: existence checks are passed in.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "orl/base/result.hpp"

namespace orl::xdg {

// Reduces an untrusted suggested name to one file-name component: the text after the last "/",
// NUL bytes removed; an empty result, "." or ".." becomes "Unknown".
std::string safe_file_name(std::string_view suggested);

// Stem and extension of a file name split at its first full stop (the extension keeps the stop).
struct name_parts {
  std::string stem;
  std::string extension;
};
name_parts split_name(std::string_view file_name);

// The stem after the data: rule: for a data: URL longer than "data:", the text between the first
// "/" and the next "," plus ","; a stem beginning with it becomes "Unknown".
std::string data_url_stem(std::string_view request_url, std::string stem);

// The first of base/stem+ext, base/stem (1)+ext, ... for which `exists` is false. The suggested
// name is made safe first, so the result is always a direct child of `base`.
result<std::filesystem::path> download_destination(
    const std::filesystem::path& base, std::string_view request_url, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace orl::xdg
