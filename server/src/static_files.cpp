/*
 * Answers requests for the web client from files under a root directory, with two caches in
 * memory. get first drains the pending inotify events, which empty the table of request paths, and
 * then looks the path up there; on a miss, lookup checks and resolves it and remembers the result.
 * Below that, load keeps each file's bytes, hash and compressed form while time and size agree, so
 * emptying the path table does not mean compressing everything again. m_paths_mutex guards the
 * path table and the set of watched directories, m_mutex the file cache.
 */
#include <orl/server/static_files.hpp>

#include <brotli/encode.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <utility>

#include "http_text.hpp"

namespace orl::server {
namespace {

namespace fs = std::filesystem;

// Lets a browser store the file but makes it ask again, with its ETag, before each use.
constexpr const char* no_cache = "no-cache";
constexpr const char* immutable = "public, max-age=31536000, immutable";
// Request paths remembered at most; past it they are all forgotten (random client routes must not
// grow the table without bound).
constexpr std::size_t max_remembered_paths = 1024;
// Covers changes to the files in a directory and the loss of the directory itself, as either can
// make a remembered answer stale.
constexpr std::uint32_t watched_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                         IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_FROM |
                                         IN_MOVED_TO;

// Build output names carry an 8-character content tag (base64url), e.g. index-zWvfKja5.js: such a
// file never changes under its name.
bool is_tagged(std::string_view name) {
  // In index-zWvfKja5.js the dot is at 14, the tag at 6 to 13 and the hyphen at 5. A dot before
  // position 10 leaves no room for one name character, the hyphen and the tag.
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

// Expects a normalized path, where any ".." left over stands at the front and climbs above the
// root: "a/../../x" has become "../x".
bool is_safe_relative(const fs::path& rel) {
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

// Leaves the etag empty, so the router sends no ETag with these texts.
static_answer plain(int status, std::string text) {
  static_answer a;
  a.status = status;
  a.body = std::make_shared<const std::string>(std::move(text));
  a.content_type = "text/plain; charset=utf-8";
  a.cache_control = no_cache;
  return a;
}

static_answer not_found() {
  return plain(404, "Not found\n");
}

// Prefixes are used so that a charset parameter after the type does not matter. Formats such as
// PNG, JPEG and WOFF2 are left out because they are compressed already.
bool compressible(const std::string& type) {
  return type.starts_with("text/") || type.starts_with("application/json") ||
         type.starts_with("application/manifest+json") || type == "image/svg+xml";
}

// The highest quality once per file: the result is kept, so the cost is paid once.
std::shared_ptr<const std::string> brotli_of(const std::string& raw) {
  // The bound is 0 when it does not fit in a size_t, hence the empty test below. size goes in as
  // the room available and comes back as the compressed length.
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return nullptr;
  }
  out.resize(size);
  return std::make_shared<const std::string>(std::move(out));
}

// A 16-byte hash of the content as 32 hex digits, without the quotes an ETag header needs;
// resolve_file adds those.
std::string etag_of(const std::string& raw) {
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(raw.data()),
                     raw.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Whether If-None-Match names this entity tag (or is "*").
bool matches(std::string_view if_none_match, std::string_view etag) {
  // Each turn cuts one item off the front of the list. Without a comma, find returns npos and
  // substr takes all that is left, so the last item needs no special case.
  while (!if_none_match.empty()) {
    auto comma = if_none_match.find(',');
    auto item = trim(if_none_match.substr(0, comma));
    if_none_match =
        comma == std::string_view::npos ? std::string_view{} : if_none_match.substr(comma + 1);
    // If-None-Match uses weak comparison, so a W/ mark put on by a proxy does not prevent a match.
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
  }
  return false;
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
  // Only the last extension counts, and in lower case: app.js.map is JSON, while APP.JS falls
  // through to the binary default.
  auto dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = file_name.substr(dot);
    for (const auto& [known, type] : types) {
      if (ext == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// The first item named br decides: "gzip, br;q=0.5" accepts, "br;q=0" refuses, and a list without
// br gives false.
bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto item = trim(accept_encoding.substr(0, comma));
    accept_encoding =
        comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    auto semi = item.find(';');
    if (trim(item.substr(0, semi)) != "br") continue;
    if (semi == std::string_view::npos) return true;
    auto param = trim(item.substr(semi + 1));
    if (!param.starts_with("q=")) return true;
    auto q = param.substr(2);
    // q=0, q=0.0, q=0.00, q=0.000 refuse; anything else accepts.
    return q.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

// If inotify_init1 fails the descriptor is -1. The methods below test for that and work without
// remembered paths, so each request then goes through lookup.
static_site::static_site(fs::path root)
    : m_root(std::move(root)), m_watch_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

static_site::~static_site() {
  if (m_watch_fd >= 0) ::close(m_watch_fd);
}

// Returns null when the file cannot be examined or read in full. Reading, hashing and compressing
// happen outside the lock so that other requests need not wait; two threads may do the same work,
// and the later entry stays. An entry that is replaced lives on while an answer still holds it.
std::shared_ptr<const static_site::cached_file> static_site::load(const fs::path& path,
                                                                  const std::string& type) const {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  auto size = fs::file_size(path, ec);
  if (ec) return nullptr;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_cache.find(path);
    if (it != m_cache.end() && it->second->time == time && it->second->size == size) {
      return it->second;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string raw(static_cast<std::size_t>(size), '\0');
  if (!in.read(raw.data(), static_cast<std::streamsize>(raw.size()))) return nullptr;
  auto entry = std::make_shared<cached_file>();
  // These values were taken before the read, so a write that comes later shows up as a different
  // time or size and the next load reads the file again.
  entry->time = time;
  entry->size = size;
  entry->etag = etag_of(raw);
  // Small files gain nothing from compression.
  if (compressible(type) && raw.size() >= 512) {
    auto compressed = brotli_of(raw);
    // A compressed form that is not smaller is dropped; a null brotli then means that only the raw
    // bytes are served.
    if (compressed && compressed->size() < raw.size()) entry->brotli = std::move(compressed);
  }
  entry->raw = std::make_shared<const std::string>(std::move(raw));
  std::lock_guard lock(m_mutex);
  m_cache[path] = entry;
  return entry;
}

// path is the real file, name the last part of the request: behind a symbolic link the content
// type follows the requested name.
std::shared_ptr<const static_site::resolved> static_site::resolve_file(const fs::path& path,
                                                                       std::string_view name,
                                                                       bool revalidate) const {
  auto r = std::make_shared<resolved>();
  r->content_type = content_type_for(name);
  r->file = load(path, r->content_type);
  if (!r->file) return nullptr;
  r->cache_control = revalidate ? no_cache : immutable;
  // The two forms are different bytes under one URL, so each needs its own tag, such as "ab12" and
  // "ab12-br".
  r->etag = "\"" + r->file->etag + "\"";
  if (r->file->brotli) r->etag_br = "\"" + r->file->etag + "-br\"";
  return r;
}

static_answer static_site::answer(const resolved& r, bool brotli,
                                  std::string_view if_none_match) const {
  static_answer a;
  a.status = 200;
  a.content_type = r.content_type;
  a.cache_control = r.cache_control;
  // Set for the raw form too: a shared cache must know that another client may get brotli from the
  // same URL.
  a.vary_encoding = r.file->brotli != nullptr;
  if (brotli && r.file->brotli) {
    a.body = r.file->brotli;
    a.content_encoding = "br";
    a.etag = r.etag_br;
  } else {
    a.body = r.file->raw;
    a.etag = r.etag;
  }
  // Compared with the tag of the chosen form only, so a client holding the raw copy gets a full
  // answer once it accepts brotli.
  a.not_modified = !if_none_match.empty() && matches(if_none_match, a.etag);
  return a;
}

void static_site::take_changes() const {
  if (m_watch_fd < 0) return;
  // The events are not examined: any of them, whatever its file, forgets all paths. The alignment
  // is what inotify requires of a read buffer.
  alignas(inotify_event) char events[4096];
  bool changed = false;
  // Non-blocking: nothing to read is the usual case, and costs one system call.
  while (::read(m_watch_fd, events, sizeof events) > 0)
    changed = true;
  if (!changed) return;
  std::unique_lock lock(m_paths_mutex);
  m_paths.clear();
  // A directory that went away lost its watch; the next lookups watch what is there now.
  m_watched.clear();
}

// A directory that could not be watched is not recorded, so the next lookup tries it again.
void static_site::watch(const fs::path& dir) const {
  std::unique_lock lock(m_paths_mutex);
  if (m_watched.contains(dir.string())) return;
  if (::inotify_add_watch(m_watch_fd, dir.c_str(), watched_events) >= 0) {
    m_watched.insert(dir.string());
  }
}

// Watches the directories between the root and the last part: for "a/b/c.js" these are a and a/b.
// It stops at the first part that is not a directory.
void static_site::watch_along(const fs::path& rel) const {
  fs::path dir = m_root;
  std::error_code ec;
  for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
    dir /= *part;
    if (!fs::is_directory(dir, ec)) break;
    watch(dir);
  }
}

void static_site::remember(std::string_view path, std::shared_ptr<const resolved> r) const {
  // Without inotify nothing would ever clear an entry, so none is made.
  if (m_watch_fd < 0) return;
  std::unique_lock lock(m_paths_mutex);
  if (m_paths.size() >= max_remembered_paths) m_paths.clear();
  // The key is the path as requested, so "/" and "/login" have separate entries that share the
  // cached index.html.
  m_paths.insert_or_assign(std::string(path), std::move(r));
}

static_answer static_site::get(std::string_view path, bool brotli,
                               std::string_view if_none_match) const {
  take_changes();
  {
    std::shared_lock lock(m_paths_mutex);
    if (auto it = m_paths.find(std::string(path)); it != m_paths.end()) {
      return answer(*it->second, brotli, if_none_match);
    }
  }
  return lookup(path, brotli, if_none_match);
}

static_answer static_site::lookup(std::string_view path, bool brotli,
                                  std::string_view if_none_match) const {
  // A zero byte would end the name early in the system calls, while the checks here would still
  // see the whole string.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return not_found();
  }
  fs::path rel = fs::path(std::string(path.substr(1))).lexically_normal();
  // Watched before anything is looked at, so a change made meanwhile is noticed.
  if (m_watch_fd >= 0) watch(m_root);
  if (!rel.empty() && is_safe_relative(rel)) {
    if (m_watch_fd >= 0) watch_along(rel);
    fs::path candidate = m_root / rel;
    std::error_code ec;
    // A symbolic link that leads out of the root is treated as missing.
    fs::path real = fs::weakly_canonical(candidate, ec);
    fs::path real_root = fs::weakly_canonical(m_root, ec);
    // Compares component by component, so with the root /srv/web a file in /srv/web-old is
    // outside, which a plain string prefix would miss.
    auto [root_end, real_it] =
        std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    bool inside = !ec && root_end == real_root.end();
    if (inside && fs::is_regular_file(real, ec)) {
      auto name = last_segment(path);
      // Only the build's tagged files under /assets/ never change under their name; elsewhere a
      // name that merely looks tagged (my-settings.json) is an ordinary file.
      bool lasting = path.starts_with("/assets/") && is_tagged(name);
      // A link inside the root can lead to another directory there, and a change to the target
      // raises no event in the link's own directory.
      if (m_watch_fd >= 0 && real.parent_path() != candidate.parent_path()) {
        watch(real.parent_path());
      }
      auto r = resolve_file(real, name, !lasting);
      if (!r) return not_found();
      remember(path, r);
      return answer(*r, brotli, if_none_match);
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
  // This answer is not remembered, so index.html is found on the first request after it appears.
  if (!fs::is_regular_file(index, ec)) {
    return plain(404, "The web client is not built (no index.html in " + m_root.string() + ").\n");
  }
  auto r = resolve_file(index, "index.html", true);
  if (!r) return not_found();
  remember(path, r);
  return answer(*r, brotli, if_none_match);
}

}  // namespace orl::server
