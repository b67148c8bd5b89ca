#pragma once
// The application manifest record: the shell's fixed settings, compiled into the executable.
//
// Every setting of the manifest's format is parsed, checked and compiled in, but the running shell
// reads few of them. Each group below says which: a setting marked "parsed only" changes nothing
// while the shell runs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orl/url/url.hpp"

namespace orl {

// Where the web client comes from: served from a URL, a directory relative to the manifest's own
// directory, or an explicit list of files.
struct frontend_url {
  orl::url::url location;
};
struct frontend_directory {
  std::string path;
};
struct frontend_files {
  std::vector<std::string> files;
};
using frontend_source = std::variant<frontend_directory, frontend_url, frontend_files>;

// Read: frontend_dir (whether the bridge counts a page as local). Parsed only: the rest.
struct build_settings {
  std::optional<orl::url::url> dev_server_url;
  std::optional<frontend_source> frontend_dir;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::string> runner;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> watch_dirs;
  // Build-tool switches.
  bool strip_unused_commands = false;
  bool compress_assets = true;
};

// A window the shell opens at start. Read: every field.
struct window_settings {
  std::string label;
  std::string title;
  std::optional<std::string> url;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
};

// Parsed only.
struct tray_icon_settings {
  std::string icon_path;
  std::optional<std::string> tooltip;
};

// Per-user directories that would replace the ones derived from the identifier. Parsed only.
struct directory_overrides {
  std::optional<std::string> data;
  std::optional<std::string> local_data;
  std::optional<std::string> cache;
  std::optional<std::string> config;
};

// Read: windows, gtk_app_id_from_identifier. Parsed only: tray_icon, global_api_object,
// directory_overrides, macos_private_interfaces.
struct app_settings {
  std::vector<window_settings> windows;
  std::optional<tray_icon_settings> tray_icon;
  bool global_api_object = false;
  bool gtk_app_id_from_identifier = false;
  std::optional<orl::directory_overrides> directory_overrides;
  bool macos_private_interfaces = false;
};

// A content security policy: one policy string, or directive name -> sources.
using csp_policy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

// Either "keep all or nothing" or the directive names to keep.
using keep_asset_csp_setting = std::variant<bool, std::vector<std::string>>;

struct file_scope_lists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  friend bool operator==(const file_scope_lists&, const file_scope_lists&) = default;
};
using file_scope = std::variant<std::vector<std::string>, file_scope_lists>;

struct file_protocol_settings {
  bool enabled = false;
  file_scope scope = std::vector<std::string>{};
};

struct isolation_plain {
  friend bool operator==(isolation_plain, isolation_plain) = default;
};
struct isolation_isolated {
  std::string dir;

  friend bool operator==(const isolation_isolated&, const isolation_isolated&) = default;
};
using isolation_setting = std::variant<isolation_plain, isolation_isolated>;

// A named grant of permissions to windows and web views (label patterns), for local pages and
// for remote pages whose URL matches one of remote_urls.
struct capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
  bool local = true;
  std::vector<std::string> remote_urls;
};

// Read: extra_headers (on every app-scheme answer). Parsed only: the rest; the command access
// tables the bridge decides by are built without the capabilities, so nothing is granted.
struct security_settings {
  std::optional<csp_policy> csp;
  std::optional<csp_policy> dev_csp;
  bool freeze_prototype = false;
  keep_asset_csp_setting keep_asset_csp = false;
  file_protocol_settings file_protocol;
  isolation_setting isolation = isolation_plain{};
  std::vector<capability> capabilities;
  std::optional<std::map<std::string, std::string>> extra_headers;
};

// Parsed only; the manifest generator decodes the default window icon from the 32x32 PNG of
// `icons` when the shell is built.
struct bundle_settings {
  bool active = false;
  std::vector<std::string> targets;  // empty: every package format
  std::vector<std::string> icons;    // relative to the manifest's directory
  std::vector<std::string> resources;
  std::vector<std::string> external_binaries;
  std::optional<std::string> copyright;
  std::optional<std::string> category;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::optional<std::string> license;
  std::optional<std::string> license_file;
};

// Read: product_name and version (the package record), identifier. Parsed only: executable_name,
// plugins.
struct manifest_record {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;  // reverse-domain; names the per-user data directory
  std::optional<std::string> executable_name;
  build_settings build;
  app_settings app;
  security_settings security;
  bundle_settings bundle;
  std::map<std::string, std::string> plugins;  // plugin name -> its settings as JSON text
};

}  // namespace orl
