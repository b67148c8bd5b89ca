#pragma once
// The web client's files from a directory, with the single-page fallback: a path that names no
// file and looks like a client route gets index.html; a missing asset is a 404. Files are read once
// and kept in memory with a Brotli-compressed copy, until their size or time on disk changes. What
// a request path resolved to is remembered too, so a repeated request touches no file: the
// directories involved are watched (inotify), and any change in them makes every path resolve
// afresh.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orl::server {

struct static_answer {
  int status = 404;
  std::shared_ptr<const std::string> body;
  std::string content_type;
  std::string cache_control;
  std::string content_encoding;  // "br" or empty
  std::string etag;              // a strong validator of this representation, or empty
  bool vary_encoding = false;    // whether another encoding of it exists
  bool not_modified = false;     // the client's copy (If-None-Match) is current: answer 304
};

// The Content-Type for a file name, by its extension.
std::string content_type_for(std::string_view file_name);

// Whether an Accept-Encoding value admits Brotli ("br" with a q-value above zero).
bool accepts_brotli(std::string_view accept_encoding);

class static_site {
 public:
  explicit static_site(std::filesystem::path root);
  ~static_site();
  static_site(const static_site&) = delete;
  static_site& operator=(const static_site&) = delete;

  // The answer for a decoded request path such as "/" or "/assets/index-abc.js".
  static_answer get(std::string_view path, bool brotli = false,
                    std::string_view if_none_match = {}) const;
  const std::filesystem::path& root() const { return m_root; }

 private:
  struct cached_file {
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    std::shared_ptr<const std::string> raw;
    std::shared_ptr<const std::string> brotli;  // null when not worth it
    std::string etag;
  };
  // What a request path resolved to: a file kept in memory and how it is served.
  struct resolved {
    std::shared_ptr<const cached_file> file;
    std::string content_type;
    const char* cache_control = nullptr;
    std::string etag;     // quoted
    std::string etag_br;  // quoted, when there is a Brotli copy
  };

  std::shared_ptr<const cached_file> load(const std::filesystem::path& path,
                                          const std::string& type) const;
  std::shared_ptr<const resolved> resolve_file(const std::filesystem::path& path,
                                               std::string_view name, bool revalidate) const;
  static_answer answer(const resolved& r, bool brotli, std::string_view if_none_match) const;
  // The slow way: looks at the file system (and watches what it looked at).
  static_answer lookup(std::string_view path, bool brotli, std::string_view if_none_match) const;
  // Forgets every resolved path if a watched directory changed since the last look.
  void take_changes() const;
  void watch(const std::filesystem::path& dir) const;
  void watch_along(const std::filesystem::path& rel) const;
  void remember(std::string_view path, std::shared_ptr<const resolved> r) const;

  std::filesystem::path m_root;
  mutable std::mutex m_mutex;
  mutable std::map<std::filesystem::path, std::shared_ptr<const cached_file>> m_cache;
  // Without inotify (-1) every request resolves its path again.
  int m_watch_fd = -1;
  mutable std::shared_mutex m_paths_mutex;
  mutable std::unordered_map<std::string, std::shared_ptr<const resolved>> m_paths;
  mutable std::set<std::string> m_watched;
};

}  // namespace orl::server
