/*
 * Checks how the data, config and download directories are chosen from environment variables, the
 * user database and the text of user-dirs.dirs. Most tests pass a made-up environment, so the
 * results don't depend on the account running them. Two tables of cases drive the data directory
 * and the parser, a fixture with a temporary directory covers reading a real file, and the last
 * test uses the process's own environment.
 */
#include "orl/xdg/dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {
namespace fs = std::filesystem;
using orl::xdg::environment;

// Builds an environment from a map and a fixed database answer. Both are held inside the lambdas,
// so the result stays usable after the arguments are gone.
environment fake_env(std::map<std::string, std::string> vars, std::optional<std::string> db_home) {
  return environment{[vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
                       // A variable set to "" is found here and returned as an empty string, which
                       // lets the cases tell "set but empty" from "unset".
                       if (const auto it = vars.find(std::string(name)); it != vars.end())
                         return it->second;
                       return std::nullopt;
                     },
                     [db_home] { return db_home; }};
}

struct data_dir_case {
  const char* why;
  // A variable left out of the map counts as unset.
  std::map<std::string, std::string> vars;
  // The home directory the user database would report; nullopt means it has no entry.
  std::optional<std::string> db_home;
  std::optional<std::string> expected;  // nullopt: an error
};

class local_data_dir_rules : public testing::TestWithParam<data_dir_case> {};

TEST_P(local_data_dir_rules, follow_the_variable_home_and_user_database_order) {
  const auto& c = GetParam();
  const auto dir = orl::xdg::local_data_dir(fake_env(c.vars, c.db_home));
  if (c.expected) {
    // The message is built only on failure, when error() is the valid side of the result. The
    // assertion also leaves the test before the value is read below.
    ASSERT_TRUE(dir) << c.why << ": " << dir.error().message;
    EXPECT_EQ(dir->string(), *c.expected) << c.why;
  } else {
    // Reading the value in the message is fine, as it is evaluated only if there unexpectedly is
    // one.
    EXPECT_FALSE(dir) << c.why << ": got " << dir->string();
  }
}

// The cases walk down the order of precedence: an absolute XDG_DATA_HOME, then HOME, then the
// database. In the second one "rel/share" is passed over and HOME gives /home/a/.local/share,
// although the database offers /db.
INSTANTIATE_TEST_SUITE_P(
    xdg, local_data_dir_rules,
    testing::Values(data_dir_case{"absolute XDG_DATA_HOME wins",
                                  {{"XDG_DATA_HOME", "/data/x"}, {"HOME", "/home/a"}},
                                  "/db",
                                  "/data/x"},
                    data_dir_case{"relative XDG_DATA_HOME is ignored",
                                  {{"XDG_DATA_HOME", "rel/share"}, {"HOME", "/home/a"}},
                                  "/db",
                                  "/home/a/.local/share"},
                    data_dir_case{"empty XDG_DATA_HOME is ignored",
                                  {{"XDG_DATA_HOME", ""}, {"HOME", "/home/a"}},
                                  std::nullopt,
                                  "/home/a/.local/share"},
                    data_dir_case{"HOME unset: user database entry",
                                  {},
                                  "/var/db-home",
                                  "/var/db-home/.local/share"},
                    data_dir_case{"empty HOME counts as unset",
                                  {{"HOME", ""}},
                                  "/var/db-home",
                                  "/var/db-home/.local/share"},
                    data_dir_case{"absolute XDG_DATA_HOME needs no home at all",
                                  {{"XDG_DATA_HOME", "/only"}},
                                  std::nullopt,
                                  "/only"},
                    data_dir_case{"no home anywhere is an error", {}, std::nullopt, std::nullopt},
                    data_dir_case{"relative XDG_DATA_HOME and no home is an error",
                                  {{"XDG_DATA_HOME", "x"}},
                                  std::nullopt,
                                  std::nullopt}));

TEST(config_dir, uses_absolute_xdg_config_home_else_dot_config) {
  EXPECT_EQ(
      orl::xdg::config_dir(fake_env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, {}))->string(),
      "/c");
  // A relative value is treated as if it were unset, so the default under HOME applies.
  EXPECT_EQ(
      orl::xdg::config_dir(fake_env({{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}}, {}))->string(),
      "/h/.config");
}

struct user_dir_case {
  const char* why;
  // The whole text of a user-dirs.dirs file, not a single line.
  const char* text;
  // nullopt when the text yields no usable download directory.
  std::optional<std::string> expected;
};

class user_dirs_file : public testing::TestWithParam<user_dir_case> {};

TEST_P(user_dirs_file, download_entry_follows_quoting_and_home_rules) {
  const auto& c = GetParam();
  // The key and the home directory are the same for the whole table, so "$HOME/D" comes out as
  // /home/u/D.
  const auto dir = orl::xdg::parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/home/u");
  if (c.expected) {
    ASSERT_TRUE(dir) << c.why;
    EXPECT_EQ(dir->string(), *c.expected) << c.why;
  } else {
    EXPECT_FALSE(dir) << c.why << ": got " << dir->string();
  }
}

INSTANTIATE_TEST_SUITE_P(
    xdg, user_dirs_file,
    testing::Values(
        user_dir_case{"the usual written form",
                      "# written by the tool\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
                      "/home/u/Downloads"},
        user_dir_case{"absolute value", "XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
        user_dir_case{"blanks around key, = and value", "  \tXDG_DOWNLOAD_DIR \t= \"$HOME/D\"  \n",
                      "/home/u/D"},
        user_dir_case{"CRLF line ends", "XDG_DOWNLOAD_DIR=\"$HOME/D\"\r\n", "/home/u/D"},
        user_dir_case{"backslash escapes removed", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\\x\"",
                      "/home/u/My \"Files\\x"},
        user_dir_case{"$HOME/ alone names home: none", "XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
        user_dir_case{"absolute home itself: none", "XDG_DOWNLOAD_DIR=\"/home/u/\"", std::nullopt},
        user_dir_case{"$HOME without slash is not a valid form", "XDG_DOWNLOAD_DIR=\"$HOMEx\"",
                      std::nullopt},
        user_dir_case{"relative value rejected", "XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        user_dir_case{"unquoted value rejected", "XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
        user_dir_case{"single quote char is not a quoted value", "XDG_DOWNLOAD_DIR=\"",
                      std::nullopt},
        user_dir_case{"commented entry ignored", "#XDG_DOWNLOAD_DIR=\"/x\"", std::nullopt},
        user_dir_case{"key must match whole",
                      "XDG_DOWNLOAD_DIRS=\"/x\"\nMY_XDG_DOWNLOAD_DIR=\"/y\"", std::nullopt},
        user_dir_case{"last valid entry wins",
                      "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"bad\"\n"
                      "XDG_DOWNLOAD_DIR=\"/second\"",
                      "/second"},
        user_dir_case{"a later home entry disables an earlier one",
                      "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
        user_dir_case{"a comment after the closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/D\" # mine",
                      "/home/u/D"},
        user_dir_case{"an escaped quote does not close the value", "XDG_DOWNLOAD_DIR=\"$HOME/D\\\"",
                      std::nullopt},
        user_dir_case{"text after the closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/D\"x",
                      std::nullopt},
        user_dir_case{"empty file", "", std::nullopt}));

// Gives each test a fresh directory of its own and removes it afterwards with all it holds.
class temp_dir : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orl-xdg-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer, and the
    // path may be stored only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

using user_download_dir = temp_dir;

TEST_F(user_download_dir, reads_the_file_in_the_config_directory) {
  fs::create_directories(m_dir / "cfg");
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before it is read.
  std::ofstream(m_dir / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Get\"\n";
  // HOME and the config directory differ, so the test shows that the file is found through
  // XDG_CONFIG_HOME while $HOME inside it expands to HOME.
  const auto env = fake_env(
      {{"HOME", m_dir.string()}, {"XDG_CONFIG_HOME", (m_dir / "cfg").string()}}, std::nullopt);
  EXPECT_EQ(orl::xdg::user_download_dir(env), m_dir / "Get");
}

TEST_F(user_download_dir, is_none_without_the_file) {
  // Without XDG_CONFIG_HOME the config directory is .config under the new, empty directory, so
  // there is no file to read.
  const auto env = fake_env({{"HOME", m_dir.string()}}, std::nullopt);
  EXPECT_FALSE(orl::xdg::user_download_dir(env));
}

TEST(process_environment, reads_the_real_environment) {
  // The final 1 overwrites a value inherited from the caller's environment.
  setenv("ORL_XDG_TEST_PROBE", "probe-value", 1);
  const auto env = orl::xdg::process_environment();
  EXPECT_EQ(env.get_env("ORL_XDG_TEST_PROBE"), "probe-value");
  EXPECT_FALSE(env.get_env("ORL_XDG_TEST_SURELY_UNSET"));
  // The variable belongs to the whole process, so it is removed before other tests run.
  unsetenv("ORL_XDG_TEST_PROBE");
  // The user database knows the account running the tests.
  EXPECT_TRUE(env.user_db_home());
}

}  // namespace
