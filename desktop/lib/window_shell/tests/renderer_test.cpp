// The renderer choice: the decision table, and the render-node probe over scratch directories.

#include "orl/window_shell/renderer.hpp"

#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ws = orl::window_shell;
namespace fs = std::filesystem;

namespace {

using action = ws::engine_switch_action;

TEST(renderer_choice, decision_table) {
  struct row {
    const char* requested;
    bool engine_switch_set;
    bool node;
    action expected;
    bool warns;
    bool automation = false;
  };
  const row rows[] = {
      // Automatic: the engine's default where a render node can be opened, its other path where
      // none can; a switch the user set for the engine is left as it is.
      {nullptr, false, true, action::leave, false},
      {nullptr, false, false, action::set, false},
      {nullptr, true, false, action::leave, false},
      {nullptr, true, true, action::leave, false},
      {"", false, false, action::set, false},
      // A driven shell keeps the engine's default unless told otherwise.
      {nullptr, false, false, action::leave, false, true},
      {"software", false, false, action::set, false, true},
      {"auto", false, true, action::leave, false},
      {"auto", false, false, action::set, false},
      // Forced either way, whatever the machine has and whatever the engine's switch says.
      {"gpu", false, false, action::leave, false},
      {"gpu", true, false, action::clear, false},
      {"gpu", true, true, action::clear, false},
      {"software", false, true, action::set, false},
      {"software", true, true, action::set, false},
      // Unknown values (case matters) warn and fall back to automatic.
      {"GPU", false, false, action::set, true},
      {"dmabuf", false, true, action::leave, true},
      {"software ", true, false, action::leave, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.requested ? r.requested : "(unset)") + " switch " +
                 std::to_string(r.engine_switch_set) + " node " + std::to_string(r.node) +
                 " automation " + std::to_string(r.automation));
    const ws::renderer_decision d =
        ws::decide_renderer(r.requested, r.engine_switch_set, r.node, r.automation);
    EXPECT_EQ(d.action, r.expected);
    EXPECT_EQ(!d.warning.empty(), r.warns) << d.warning;
    if (r.warns) {
      EXPECT_NE(d.warning.find(std::string("\"") + r.requested + "\""), std::string::npos);
      EXPECT_NE(d.warning.find("auto, gpu, software"), std::string::npos);
    }
  }
}

class render_node_probe : public testing::Test {
 protected:
  void file(const std::string& name) { std::ofstream(m_dir / name) << ""; }
  orl::window_shell::testing_support::scratch_dir m_scratch{"orl-dri"};
  const fs::path& m_dir = m_scratch.path();
};

TEST_F(render_node_probe, needs_a_render_node_that_opens) {
  EXPECT_FALSE(ws::render_node_usable(m_dir / "missing"));
  EXPECT_FALSE(ws::render_node_usable(m_dir)) << "empty directory";
  // A card node alone is a display controller, not a render node.
  file("card0");
  EXPECT_FALSE(ws::render_node_usable(m_dir));
  // A render node whose target is gone cannot be opened.
  fs::create_symlink(m_dir / "nowhere", m_dir / "renderD128");
  EXPECT_FALSE(ws::render_node_usable(m_dir));
  fs::remove(m_dir / "renderD128");
  file("renderD129");
  EXPECT_TRUE(ws::render_node_usable(m_dir));
}

TEST_F(render_node_probe, a_render_node_without_permission_does_not_count) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file whatever its mode";
  file("renderD128");
  ASSERT_EQ(chmod((m_dir / "renderD128").c_str(), 0), 0);
  EXPECT_FALSE(ws::render_node_usable(m_dir));
}

}  // namespace
