/*
 * Checks how a permission catalogue is derived from a table of command groups, first on a small
 * literal table whose results can be worked out by hand, then on the built-in one. The second test
 * examines the source rows themselves, counting commands and group names as it goes, and then uses
 * those counts to judge the catalogue built from them.
 */
#include "orl/app_context/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

TEST(catalogue, derives_allow_deny_and_sets_from_a_small_table) {
  const std::vector<orl::command_group_entry> table = {
      {"window", {"close", "title"}, {"title"}},
      {"event", {"listen"}, {}},
  };
  // Two groups hold three commands in all: each command gives an allow and a deny permission (2 x
  // 3 = 6), each group a standard and an all set (2 x 2 = 4).
  const orl::permission_catalogue c = orl::build_permission_catalogue(table);
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.permission_count(), 6u);
  EXPECT_EQ(c.set_count(), 4u);

  const orl::permission* allow = c.find_permission("window:allow-close");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->allow, std::vector<std::string>{"close"});
  EXPECT_TRUE(allow->deny.empty());
  const orl::permission* deny = c.find_permission("window:deny-title");
  ASSERT_NE(deny, nullptr);
  EXPECT_TRUE(deny->allow.empty());
  EXPECT_EQ(deny->deny, std::vector<std::string>{"title"});

  const orl::permission_set* standard = c.find_set("window:standard");
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->permissions, std::vector<std::string>{"window:allow-title"});
  const orl::permission_set* all = c.find_set("window:all");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->permissions,
            (std::vector<std::string>{"window:allow-close", "window:allow-title"}));
  // An empty standard list still yields a set, only without permissions.
  EXPECT_TRUE(c.find_set("event:standard")->permissions.empty());

  EXPECT_EQ(c.find_permission("window:allow-listen"), nullptr) << "listen belongs to event";
  EXPECT_EQ(c.find_permission("nosuch:allow-close"), nullptr);
  EXPECT_EQ(c.find_group("nosuch"), nullptr);
}

// The source table is hand-written; these are the mistakes a typo would make silently.
TEST(catalogue, builtin_table_is_consistent) {
  std::set<std::string_view> group_names;
  std::size_t commands = 0;
  for (const orl::command_group_entry& g : orl::builtin_command_groups()) {
    EXPECT_TRUE(group_names.insert(g.name).second) << "duplicate group " << g.name;
    EXPECT_FALSE(g.commands.empty()) << g.name;
    std::set<std::string_view> names(g.commands.begin(), g.commands.end());
    EXPECT_EQ(names.size(), g.commands.size()) << "duplicate command in " << g.name;
    for (std::string_view s : g.standard) {
      EXPECT_TRUE(names.contains(s)) << g.name << ": standard set names unknown command " << s;
    }
    for (std::string_view cmd : g.commands) {
      // A colon already separates the group from the rest of an identifier such as
      // "window:allow-close", so a command must not contain one.
      EXPECT_EQ(cmd.find_first_of(":|*"), std::string_view::npos) << g.name << "|" << cmd;
    }
    commands += g.commands.size();
  }
  EXPECT_EQ(group_names.size(), 10u);

  const orl::permission_catalogue c = orl::build_permission_catalogue();
  EXPECT_EQ(c.permission_count(), 2 * commands);
  EXPECT_EQ(c.set_count(), 2 * group_names.size());
  std::set<std::string> ids;
  for (const orl::permission_group& g : c.groups) {
    for (const orl::permission& p : g.permissions) {
      EXPECT_TRUE(ids.insert(p.identifier).second) << "duplicate " << p.identifier;
      // Comparing addresses proves that the lookup lands on this very element, not on an equal one
      // elsewhere.
      EXPECT_EQ(c.find_permission(p.identifier), &p);
    }
  }
}

}  // namespace
