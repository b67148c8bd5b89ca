#pragma once
// The command access tables and the decision the native-command bridge asks for every request.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orl/app_context/catalogue.hpp"
#include "orl/app_context/manifest.hpp"

namespace orl {

// Command names that start with this prefix address a built-in group: "plugin:<group>|<command>".
inline constexpr std::string_view group_command_prefix = "plugin:";

// The bridge's internal command that hands channel payloads to the page; it never goes through the
// tables, since the bridge itself answers it.
inline constexpr std::string_view channel_data_command = "plugin:__orlendis|fetch_channel_data";

// The parts of a group request "plugin:<group>|<command>".
struct group_command {
  std::string_view group;
  std::string_view command;
};

// Splits a group request; nothing for an application command or a group request without "|".
std::optional<group_command> split_group_command(std::string_view name) noexcept;

// One grant (or denial) of a command: which windows and web views (label patterns, "*" matches any
// run of characters), which pages (local ones, and remote ones whose URL matches a pattern), and an
// optional scope entry in access_tables::command_scopes.
struct command_grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::optional<std::uint64_t> scope_id;
};

// Scope values are kept as JSON texts; the shell's built-in commands read none.
struct scope_values {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

using grant_table = std::map<std::string, std::vector<command_grant>, std::less<>>;

struct access_tables {
  permission_catalogue catalogue;
  grant_table allowed;
  grant_table denied;
  std::map<std::uint64_t, scope_values> command_scopes;
  std::map<std::string, scope_values, std::less<>> global_scopes;
  bool app_manifest_present = false;
};

// True when `text` matches `pattern`, where "*" matches any run of characters (also none).
bool matches_pattern(std::string_view pattern, std::string_view text) noexcept;

// Whether the page at `page_url` is local to the shell: it uses one of the shell's own schemes
// (the app scheme, whose origin is "orlendis://localhost", or the bridge scheme), or the front end
// is a URL and the page lies under it (same origin, path below the front end's path). Anything
// else, including a URL that does not parse, is remote.
bool is_local_page(std::string_view page_url, const std::optional<frontend_source>& frontend);

// One native-command request as the bridge sees it.
struct command_request {
  std::string_view command;  // full name, e.g. "plugin:window|close" or "save_note"
  bool local_page = false;   // from is_local_page()
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;  // matched against the grants' remote URL patterns
};

enum class access_route {
  refused,              // answer the page with `message`
  channel_data,         // the bridge's own channel command: the bridge answers it
  builtin_command,      // run the window shell's built-in group command
  application_command,  // hand to the application's command handler
};

struct access_decision {
  access_route route = access_route::refused;
  std::string message;                       // set when refused
  std::vector<const command_grant*> grants;  // the grants that allowed it, into the tables
};

// Decides `request` against `tables`. A group request, a request from a remote page, or any
// request when tables.app_manifest_present is on, is looked up in `denied` and `allowed`; without
// a matching grant (or with a matching denial) it is refused with "Command <name> not allowed by
// ACL". An application command that passes, or that was not looked up, runs only when its name is
// in `application_commands`; otherwise it is refused with "Command <name> not found". The
// channel-data command is exempt and always goes to the bridge.
access_decision decide_command_access(
    const access_tables& tables, const command_request& request,
    const std::set<std::string, std::less<>>& application_commands);

}  // namespace orl
