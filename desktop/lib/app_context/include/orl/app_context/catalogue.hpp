#pragma once
// The permission catalogue of the window shell's built-in command groups. It only names
// permissions; grants live in the access tables (access.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orl {

// A named permission: the commands it allows and the commands it denies.
struct permission {
  std::string identifier;  // "<group>:allow-<command>" or "<group>:deny-<command>"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named bundle of permissions of one group.
struct permission_set {
  std::string identifier;  // "<group>:<set name>"
  std::vector<std::string> permissions;
};

struct permission_group {
  std::string name;  // the group part of "plugin:<group>|<command>"
  std::vector<permission> permissions;
  std::vector<permission_set> sets;
};

struct permission_catalogue {
  std::vector<permission_group> groups;

  // The group called `name`, or null.
  const permission_group* find_group(std::string_view name) const noexcept;
  // The permission whose identifier is `id`, or null.
  const permission* find_permission(std::string_view id) const noexcept;
  // The set whose identifier is `id`, or null.
  const permission_set* find_set(std::string_view id) const noexcept;
  std::size_t permission_count() const noexcept;
  std::size_t set_count() const noexcept;
};

// One row of the source table: a group, its commands, and the commands of its "standard" set
// (the read-only queries a page could reasonably be granted as a bundle).
struct command_group_entry {
  std::string_view name;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> standard;
};

// The window shell's built-in groups and their commands.
const std::vector<command_group_entry>& builtin_command_groups();

// Derives the catalogue from `groups`: per command an allow and a deny permission, per group the
// set "standard" (allow permissions of its standard commands) and the set "all" (every allow
// permission).
permission_catalogue build_permission_catalogue(const std::vector<command_group_entry>& groups);

// The catalogue of builtin_command_groups().
permission_catalogue build_permission_catalogue();

}  // namespace orl
