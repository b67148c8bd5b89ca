#pragma once
// Per-user directories by the XDG Base Directory rules and the XDG user-directories
// file (user-dirs.dirs). Pure: the environment and the user database are passed in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orl/base/result.hpp"

namespace orl::xdg {

// What the resolvers may read of the process: environment variables and the home directory of
// the real user's entry in the user database.
struct environment {
  std::function<std::optional<std::string>(std::string_view name)> get_env;
  std::function<std::optional<std::string>()> user_db_home;
};

// The running process's environment (getenv, getpwuid_r of getuid()).
environment process_environment();

// HOME when set and non-empty, else the user database's home; an error when neither exists.
result<std::filesystem::path> home_dir(const environment& env);

// XDG_DATA_HOME when set and absolute, else home + ".local/share".
result<std::filesystem::path> local_data_dir(const environment& env);

// XDG_CONFIG_HOME when set and absolute, else home + ".config".
result<std::filesystem::path> config_dir(const environment& env);

// The value of `key` (e.g. "XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file: a line
// KEY="VALUE" where VALUE is absolute or begins with "$HOME/", backslash escapes removed. The last
// valid line wins; a value naming the home directory itself counts as none.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text,
                                                    std::string_view key,
                                                    const std::filesystem::path& home);

// XDG_DOWNLOAD_DIR from <config_dir>/user-dirs.dirs, or nothing when it is missing or unset.
std::optional<std::filesystem::path> user_download_dir(const environment& env);

}  // namespace orl::xdg
