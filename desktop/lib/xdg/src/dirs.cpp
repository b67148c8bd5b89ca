/*
 * Resolves a user's home, data, config and download directories from an `environment` of two
 * callables, so the process is read only through the pair that process_environment() supplies.
 * home_dir() is the base of the rest: the data and config directories fall back to a path below
 * it, and user-dirs.dirs entries are resolved against it. user_download_dir() finds that file
 * through config_dir() and hands its text to parse_user_dir(). Nothing here creates a directory or
 * checks that a result exists.
 */
#include "orl/xdg/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace orl::xdg {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> getenv_value(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit", in which case 16384 bytes are the starting guess.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles until it reaches 1 MiB (six times from
    // 16384); a further ERANGE then counts as no home.
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A return code of 0 with a null `found` means that the user has no entry, which is not an
    // error for getpwuid_r.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into `buffer`, so it has to be copied before the buffer goes away.
    return std::string(entry.pw_dir);
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The carriage return is stripped at the end only, which lets files with CRLF line ends parse.
std::string_view trim_blank(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The file's values are shell-quoted by the tool that writes it: a backslash escapes the next byte.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Lexically equal paths, ignoring trailing and repeated separators.
bool same_dir(const fs::path& a, const fs::path& b) {
  // Compares text only and resolves no symlinks. "/home/u/./" normalises to "/home/u/" and then
  // loses its slash; the size check keeps the root "/" intact.
  auto norm = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/')
      s.pop_back();
    return s;
  };
  return norm(a) == norm(b);
}

result<fs::path> base_dir(const environment& env, std::string_view variable,
                          std::string_view fallback) {
  // An empty or relative value is treated as if the variable were unset.
  if (const auto value = env.get_env(variable); value && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  auto home = home_dir(env);
  if (!home) return unexpected(home.error());
  return *home / fallback;
}

}  // namespace

environment process_environment() {
  return environment{&getenv_value, &passwd_home};
}

result<fs::path> home_dir(const environment& env) {
  if (const auto home = env.get_env("HOME"); home && !home->empty()) return fs::path(*home);
  // user_db_home may be left empty, but get_env is called unchecked and must hold a callable.
  if (const auto home = env.user_db_home ? env.user_db_home() : std::nullopt; home) {
    return fs::path(*home);
  }
  return fail(error_kind::system, "could not determine the home directory of the current user");
}

result<fs::path> local_data_dir(const environment& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share");
}

result<fs::path> config_dir(const environment& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                       const fs::path& home) {
  std::optional<fs::path> found;
  while (!file_text.empty()) {
    const std::size_t end = file_text.find('\n');
    std::string_view line = file_text.substr(0, end);
    // Moves on before any check, so each `continue` below skips just this line and keeps what
    // earlier lines found.
    file_text = end == std::string_view::npos ? std::string_view{} : file_text.substr(end + 1);

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_blank(line.substr(0, eq)) != key) continue;
    std::string_view value = trim_blank(line.substr(eq + 1));
    if (value.empty() || value.front() != '"') continue;
    // The value ends at the first quote that no backslash escapes; a comment may follow it.
    std::size_t close = 1;
    while (close < value.size() && value[close] != '"') {
      // Steps over a backslash together with the byte after it. For "a\"b" including its quotes,
      // close goes 1, 2, 4, 5 and stops at the final quote. A backslash at the very end can carry
      // it past the end, hence the >= below.
      close += value[close] == '\\' ? std::size_t{2} : std::size_t{1};
    }
    if (close >= value.size()) continue;
    if (const auto rest = trim_blank(value.substr(close + 1));
        !rest.empty() && rest.front() != '#') {
      continue;
    }
    value = value.substr(1, close - 1);

    fs::path dir;
    if (value.starts_with("$HOME/")) {
      // The six characters dropped include the slash, because operator/ discards `home` when its
      // right side is absolute.
      dir = home / unescape(value.substr(6));
    } else if (value.starts_with("/")) {
      dir = fs::path(unescape(value));
    } else {
      continue;
    }
    // The home directory itself is how the file says "no such directory".
    if (same_dir(dir, home)) {
      // Clears an earlier match as well, so a later line naming the home directory overrides a
      // real one before it.
      found.reset();
    } else {
      found = std::move(dir);
    }
  }
  return found;
}

std::optional<fs::path> user_download_dir(const environment& env) {
  const auto home = home_dir(env);
  const auto config = config_dir(env);
  if (!home || !config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  // The last read usually comes up short and sets the fail state, yet its bytes still count: 5000
  // bytes arrive as 4096 and then 904, and the next read gets none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return parse_user_dir(text, "XDG_DOWNLOAD_DIR", *home);
}

}  // namespace orl::xdg
