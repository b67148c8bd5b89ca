#pragma once
// Where a download is saved: the base directory plus a free file name derived from the name the
// engine suggests. Pure: claiming a name on disk is passed in.

#include <cstddef>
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

// stem + suffix + extension in at most `max_bytes` bytes. The stem is cut first; when the
// extension alone leaves too little room, only its part after the last full stop is kept whole;
// when even that does not fit, the whole name is cut. Cuts never split a UTF-8 sequence, and the
// result is never empty.
std::string fitted_name(const name_parts& parts, std::string_view suffix, std::size_t max_bytes);

// What claiming a candidate name found: it is now ours, or something already has it.
enum class claim { taken_by_us, in_use };

// The first of base/stem+ext, base/stem (1)+ext, ... that `try_claim` takes, each fitted into
// `max_name_bytes`. The suggested name is made safe first, so every candidate is a direct child
// of `base`. An error from `try_claim` ends the search with that error.
result<std::filesystem::path> download_destination(
    const std::filesystem::path& base, std::string_view request_url, std::string_view suggested,
    std::size_t max_name_bytes,
    const std::function<result<claim>(const std::filesystem::path&)>& try_claim);

}  // namespace orl::xdg
