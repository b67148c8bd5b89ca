#include <orl/server/static_files.hpp>

#include <algorithm>
#include <fstream>
#include <utility>

namespace orl::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_cache = "no-cache";
constexpr const char* immutable = "public, max-age=31536000, immutable";

// Build output names carry an 8-character content tag (base64url), e.g. index-zWvfKja5.js: such a
// file never changes under its name.
bool is_tagged(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 10 || dot + 1 == name.size()) return false;
  auto tag = name.substr(dot - 8, 8);
  auto is_tag_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  return name[dot - 9] == '-' && std::all_of(tag.begin(), tag.end(), is_tag_char);
}

std::string_view last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_safe_relative(const fs::path& rel) {
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

static_answer not_found() {
  return {404, "Not found\n", "text/plain; charset=utf-8", no_cache};
}

}  // namespace

std::string content_type_for(std::string_view file_name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  auto dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = file_name.substr(dot);
    for (const auto& [known, type] : types) {
      if (ext == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

static_site::static_site(fs::path root) : m_root(std::move(root)) {}

static_answer static_site::file(const fs::path& path, std::string_view name,
                                bool is_document) const {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return not_found();
  auto size = in.tellg();
  if (size < 0) return not_found();
  std::string body(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) return not_found();
  std::string cache = is_document || !is_tagged(name) ? no_cache : immutable;
  return {200, std::move(body), content_type_for(name), std::move(cache)};
}

static_answer static_site::get(std::string_view path) const {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return not_found();
  }
  fs::path rel = fs::path(std::string(path.substr(1))).lexically_normal();
  if (!rel.empty() && is_safe_relative(rel)) {
    fs::path candidate = m_root / rel;
    std::error_code ec;
    // A symbolic link that leads out of the root is treated as missing.
    fs::path real = fs::weakly_canonical(candidate, ec);
    fs::path real_root = fs::weakly_canonical(m_root, ec);
    auto [root_end, real_it] =
        std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    bool inside = !ec && root_end == real_root.end();
    if (inside && fs::is_regular_file(real, ec)) {
      auto name = last_segment(path);
      return file(real, name, name == "index.html");
    }
  } else if (!rel.empty() && rel != ".") {
    return not_found();
  }
  // Missing: assets and anything that looks like a file name are real 404s; other paths are the
  // client's own routes and get the document.
  if (path.starts_with("/assets/") || last_segment(path).find('.') != std::string_view::npos) {
    return not_found();
  }
  auto index = m_root / "index.html";
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) {
    return {404, "The web client is not built (no index.html in " + m_root.string() + ").\n",
            "text/plain; charset=utf-8", no_cache};
  }
  return file(index, "index.html", true);
}

}  // namespace orl::server
