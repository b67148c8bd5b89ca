/*
 * Settles whether the engine's rendering switch, an environment variable, gets set, removed or
 * left as found. choose_renderer gathers the facts, decide_renderer turns them into an action
 * without touching the environment, and choose_renderer then carries it out. The change is made in
 * the process's own environment, so it has to come before the engine reads the switch and before
 * other threads use the environment.
 */
#include "orl/window_shell/renderer.hpp"

#include "orl/window_shell/automation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace orl::window_shell {

renderer_decision decide_renderer(const char* requested, bool engine_switch_set,
                                  bool render_node_usable, bool automation) {
  renderer_decision decision;
  const std::string_view value = requested != nullptr ? requested : "";
  if (value == "gpu") {
    // Clearing applies only when the switch is present; its value plays no part, so even "0"
    // counts as set.
    decision.action = engine_switch_set ? engine_switch_action::clear : engine_switch_action::leave;
    return decision;
  }
  if (value == "software") {
    decision.action = engine_switch_action::set;
    return decision;
  }
  // Matching is exact: "GPU" draws the warning and then follows the auto rule below, while unset
  // or empty means auto without one.
  if (!value.empty() && value != "auto") {
    decision.warning = std::string(renderer_variable) + "=\"" + std::string(value) +
                       "\" is not one of auto, gpu, software; using auto";
  }
  // A switch the user set for the engine is theirs; a render node keeps the engine's default.
  if (!engine_switch_set && !render_node_usable && !automation) {
    decision.action = engine_switch_action::set;
  }
  return decision;
}

bool render_node_usable(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) != 0) continue;
    // Opening is the real test, since a node can exist without this user having access to it; a
    // failure moves on to the next node.
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

void choose_renderer() {
  const renderer_decision decision = decide_renderer(
      std::getenv(renderer_variable), std::getenv(engine_dmabuf_off_variable) != nullptr,
      render_node_usable(), automation_requested());
  if (!decision.warning.empty()) {
    // Called before GTK knows the program's name, so the process's own short name stands for it.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, decision.warning.c_str());
  }
  switch (decision.action) {
    case engine_switch_action::set:
      // The final 1 overwrites, so a switch already set to "0" becomes "1" when software is
      // requested.
      setenv(engine_dmabuf_off_variable, "1", 1);
      break;
    case engine_switch_action::clear:
      unsetenv(engine_dmabuf_off_variable);
      break;
    case engine_switch_action::leave:
      break;
  }
}

}  // namespace orl::window_shell
