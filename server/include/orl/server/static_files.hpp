#pragma once
// The web client's files from a directory, with the single-page fallback: a path that names no
// file and looks like a client route gets index.html; a missing asset is a 404.

#include <filesystem>
#include <string>
#include <string_view>

namespace orl::server {

struct static_answer {
  int status = 404;
  std::string body;
  std::string content_type;
  std::string cache_control;
};

// The Content-Type for a file name, by its extension.
std::string content_type_for(std::string_view file_name);

class static_site {
 public:
  explicit static_site(std::filesystem::path root);

  // The answer for a decoded request path such as "/" or "/assets/index-abc.js".
  static_answer get(std::string_view path) const;
  const std::filesystem::path& root() const { return m_root; }

 private:
  static_answer file(const std::filesystem::path& path, std::string_view name,
                     bool is_document) const;
  std::filesystem::path m_root;
};

}  // namespace orl::server
