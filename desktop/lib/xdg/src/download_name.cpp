/*
 * Turns a download's suggested name into a path directly under the base directory. The name is
 * first reduced to its last path component, then split into stem and extension, and the stem may
 * be replaced for data: URLs. From then on the parts stay fixed while a loop fits them with a
 * growing counter to the byte limit and offers each candidate to the caller's claim callback.
 */
#include "orl/xdg/download_name.hpp"

#include <algorithm>

namespace orl::xdg {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view unknown_stem = "Unknown";
// Far beyond any real directory; only stops a loop over a hostile, ever-growing directory.
constexpr unsigned max_attempts = 100000;
// The least of the stem worth keeping before the extension is given up.
constexpr std::size_t min_stem_bytes = 16;

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  // text[cut] is the first byte dropped; if it continues a character, that character would be
  // split. Cutting "ééé" (6 bytes) at 3 steps back to 2.
  while (cut > 0 && is_continuation(text[cut]))
    --cut;
  return text.substr(0, cut);
}
}  // namespace

std::string safe_file_name(std::string_view suggested) {
  if (const std::size_t slash = suggested.rfind('/'); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  name.reserve(suggested.size());
  for (const char c : suggested) {
    // Dropped before the dot checks, so a "." NUL "." name becomes ".." and is still caught.
    if (c != '\0') name.push_back(c);
  }
  if (name.empty() || name == "." || name == "..") return std::string(unknown_stem);
  return name;
}

name_parts split_name(std::string_view file_name) {
  const std::size_t dot = file_name.find('.');
  if (dot == std::string_view::npos) return {std::string(file_name), {}};
  // The extension keeps its full stop; ".profile" gives an empty stem.
  return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot))};
}

std::string data_url_stem(std::string_view request_url, std::string stem) {
  if (!request_url.starts_with("data:")) return stem;
  const std::size_t slash = request_url.find('/');
  if (slash == std::string_view::npos) return stem;
  const std::size_t comma = request_url.find(',', slash + 1);
  if (comma == std::string_view::npos) return stem;
  // For "data:text/plain,hi" this is "plain,".
  const std::string_view prefix = request_url.substr(slash + 1, comma - slash);  // keeps the ","
  if (std::string_view(stem).starts_with(prefix)) return std::string(unknown_stem);
  return stem;
}

std::string fitted_name(const name_parts& parts, std::string_view suffix, std::size_t max_bytes) {
  // Clamped at 0, as the unsigned subtraction would wrap.
  const std::size_t budget = max_bytes > suffix.size() ? max_bytes - suffix.size() : 0;
  std::string stem = parts.stem;
  std::string extension = parts.extension;
  if (stem.size() + extension.size() <= budget) return stem + std::string(suffix) + extension;
  if (extension.size() + std::min(stem.size(), min_stem_bytes) > budget) {
    // A long extension: keep its last part whole and give the rest to the stem.
    const std::size_t last = extension.rfind('.');
    // "notes.bbb.txt" becomes stem "notes.bbb" and extension ".txt". With a single full stop
    // nothing moves, and the next check cuts the whole name.
    stem += extension.substr(0, last);
    extension.erase(0, last);
  }
  if (extension.size() + std::min(stem.size(), min_stem_bytes) > budget) {
    std::string whole = stem + extension;
    std::string out(utf8_prefix(whole, budget));
    // Reached when the budget can't hold even the first character.
    if (out.empty()) out = std::string(utf8_prefix(unknown_stem, budget));
    return out + std::string(suffix);
  }
  std::string out(utf8_prefix(stem, budget - extension.size()));
  return out + std::string(suffix) + extension;
}

result<fs::path> download_destination(
    const fs::path& base, std::string_view request_url, std::string_view suggested,
    std::size_t max_name_bytes, const std::function<result<claim>(const fs::path&)>& try_claim) {
  name_parts parts = split_name(safe_file_name(suggested));
  parts.stem = data_url_stem(request_url, std::move(parts.stem));

  std::string suffix;
  for (unsigned n = 0; n <= max_attempts; ++n) {
    if (n > 0) suffix = " (" + std::to_string(n) + ")";
    // Fitted anew each round, since " (10)" leaves one byte less than " (9)".
    fs::path candidate = base / fitted_name(parts, suffix, max_name_bytes);
    auto claimed = try_claim(candidate);
    // An error ends the search; only a name in use moves on to the next number.
    if (!claimed) return unexpected(claimed.error());
    if (*claimed == claim::taken_by_us) return candidate;
  }
  return fail(error_kind::io, "no free file name for the download in " + base.string());
}

}  // namespace orl::xdg
