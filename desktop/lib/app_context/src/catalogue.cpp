/*
 * Turns a fixed table of command groups into named permissions and sets, and looks them up by
 * identifier. The builder writes every identifier as the group name, a colon and the rest; the
 * lookups rely on that form, since they cut at the first colon to pick one group and then scan it
 * linearly. The results point into the catalogue's own vectors, so they hold while the catalogue
 * lives and its vectors are not changed.
 */
#include "orl/app_context/catalogue.hpp"

#include <algorithm>

namespace orl {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. In a row, the second list should repeat names from the first: the builder silently skips
// a standard command that is not among the commands.
const std::vector<command_group_entry>& builtin_command_groups() {
  // The command names the window shell answers under "plugin:<group>|<command>".
  static const std::vector<command_group_entry> groups = {
      {"app",
       {"version", "name", "identifier", "default_window_icon", "set_theme", "show", "hide"},
       {"version", "name", "identifier"}},
      {"window",
       {"create",
        "close",
        "destroy",
        "show",
        "hide",
        "center",
        "set_focus",
        "request_user_attention",
        "title",
        "set_title",
        "inner_size",
        "outer_size",
        "set_size",
        "set_min_size",
        "set_max_size",
        "inner_position",
        "outer_position",
        "set_position",
        "scale_factor",
        "is_maximized",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "is_minimized",
        "minimize",
        "unminimize",
        "is_fullscreen",
        "set_fullscreen",
        "is_focused",
        "is_visible",
        "is_decorated",
        "set_decorations",
        "is_resizable",
        "set_resizable",
        "set_always_on_top",
        "set_icon",
        "set_skip_taskbar",
        "start_dragging",
        "theme",
        "current_monitor",
        "available_monitors",
        "cursor_position",
        "set_cursor_icon",
        "set_cursor_visible"},
       {"title", "inner_size", "outer_size", "inner_position", "outer_position", "scale_factor",
        "is_maximized", "is_minimized", "is_fullscreen", "is_focused", "is_visible", "is_decorated",
        "is_resizable", "theme", "current_monitor", "available_monitors"}},
      {"webview",
       {"create", "close", "show", "hide", "set_focus", "set_size", "set_position", "set_zoom",
        "reload", "print", "navigate", "clear_browsing_data", "set_background_color", "position",
        "size"},
       {"position", "size"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "basename", "extname",
        "is_absolute"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "basename", "extname",
        "is_absolute"}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "is_checked", "set_checked"},
       {"items", "get", "text", "is_enabled", "is_checked"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible"},
       {"get_by_id"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"rgba", "size"}},
      {"resources", {"close"}, {"close"}},
      {"theme", {"color_scheme", "set_color_scheme"}, {"color_scheme"}},
  };
  return groups;
}

// For the "theme" group with color_scheme and set_color_scheme this makes four permissions, from
// "theme:allow-color_scheme" to "theme:deny-set_color_scheme"; "theme:standard" lists one allow
// identifier and "theme:all" both.
permission_catalogue build_permission_catalogue(const std::vector<command_group_entry>& groups) {
  permission_catalogue catalogue;
  catalogue.groups.reserve(groups.size());
  for (const command_group_entry& entry : groups) {
    permission_group group;
    group.name = std::string(entry.name);
    const std::string prefix = group.name + ':';
    group.permissions.reserve(entry.commands.size() * 2);
    permission_set all{prefix + "all", {}};
    permission_set standard{prefix + "standard", {}};
    for (std::string_view command : entry.commands) {
      std::string allow_id = prefix + "allow-" + std::string(command);
      group.permissions.push_back(permission{allow_id, {std::string(command)}, {}});
      group.permissions.push_back(
          permission{prefix + "deny-" + std::string(command), {}, {std::string(command)}});
      if (std::find(entry.standard.begin(), entry.standard.end(), command) !=
          entry.standard.end()) {
        standard.permissions.push_back(allow_id);
      }
      // The move has to stay the last use of allow_id; the permission and the standard set took
      // copies above.
      all.permissions.push_back(std::move(allow_id));
    }
    group.sets.push_back(std::move(standard));
    group.sets.push_back(std::move(all));
    catalogue.groups.push_back(std::move(group));
  }
  return catalogue;
}

permission_catalogue build_permission_catalogue() {
  return build_permission_catalogue(builtin_command_groups());
}

// If two groups shared a name, the first would win.
const permission_group* permission_catalogue::find_group(std::string_view name) const noexcept {
  for (const permission_group& g : groups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

namespace {
// The group named before the ':' of a permission or set identifier.
std::string_view group_of(std::string_view id) {
  // With no colon, find gives npos and the whole identifier is taken as the group. "window" then
  // finds its group but equals no built identifier there, so the lookup ends in null.
  return id.substr(0, id.find(':'));
}
}  // namespace

// Compares the whole identifier, not just the part after the colon, and only within the one group
// it names.
const permission* permission_catalogue::find_permission(std::string_view id) const noexcept {
  const permission_group* g = find_group(group_of(id));
  if (g == nullptr) return nullptr;
  for (const permission& p : g->permissions) {
    if (p.identifier == id) return &p;
  }
  return nullptr;
}

// Sets are kept apart from permissions, so in the built-in catalogue "app:standard" is found here
// and not by find_permission, and "app:allow-show" the other way round.
const permission_set* permission_catalogue::find_set(std::string_view id) const noexcept {
  const permission_group* g = find_group(group_of(id));
  if (g == nullptr) return nullptr;
  for (const permission_set& s : g->sets) {
    if (s.identifier == id) return &s;
  }
  return nullptr;
}

// A built catalogue gives two per command, an allow and a deny.
std::size_t permission_catalogue::permission_count() const noexcept {
  std::size_t n = 0;
  for (const permission_group& g : groups)
    n += g.permissions.size();
  return n;
}

// A built catalogue gives two per group, even for a group with no commands, whose sets are then
// empty.
std::size_t permission_catalogue::set_count() const noexcept {
  std::size_t n = 0;
  for (const permission_group& g : groups)
    n += g.sets.size();
  return n;
}

}  // namespace orl
