#pragma once
// How the engine draws pages: its default path shares GPU buffers (DMA-BUF) between the web process
// and the window; without a GPU render node that path runs on software GL in every process, which
// costs start-up time and memory for the same pixels. The engine's other path is chosen by its
// environment switch WEBKIT_DISABLE_DMABUF_RENDERER, read once when the engine starts.
//
// When this can go: once the engine itself leaves the DMA-BUF path where no render node can be
// opened (WebKitGTK 2.50, Debian 12's, does not), or once every machine the shell is for has a GPU
// render node; the automation exception goes once the engine's WebDriver screenshots answer on its
// other path. The README's start-up figures (desktop/bench/startup_bench.py) are the measure to
// repeat.

#include <filesystem>
#include <string>
#include <string_view>

namespace orl::window_shell {

// The shell's own switch: auto (the default), gpu or software.
inline constexpr const char* renderer_variable = "ORLENDIS_RENDERER";
// The engine's switch that turns the DMA-BUF path off.
inline constexpr const char* engine_dmabuf_off_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";

enum class engine_switch_action {
  leave,  // the environment stays as it is
  set,    // the engine's switch is set: no DMA-BUF path
  clear,  // the engine's switch is removed: the engine's default path
};

struct renderer_decision {
  engine_switch_action action = engine_switch_action::leave;
  // Not empty when the shell's switch held a value it does not know (auto is used then).
  std::string warning;
};

// `requested`: the value of ORLENDIS_RENDERER (nullptr when unset); `engine_switch_set`: whether
// WEBKIT_DISABLE_DMABUF_RENDERER is already in the environment; `render_node_usable`: whether this
// user can open a GPU render node; `automation`: whether remote automation was asked for.
// Automatic choice keeps the engine's default where there is a render node, under automation (the
// engine's WebDriver screenshots never answer on its other path) and when the user set the
// engine's switch; gpu and software force the choice either way.
renderer_decision decide_renderer(const char* requested, bool engine_switch_set,
                                  bool render_node_usable, bool automation);

// Whether `dri_dir` holds a render node (renderD*) that this process can open for reading and
// writing.
bool render_node_usable(const std::filesystem::path& dri_dir = "/dev/dri");

// Decides from the process environment and /dev/dri, applies the decision to the environment and
// writes the warning, if any, to standard error. Call first thing in main: before GTK or the engine
// start and before any other thread exists, since it changes the environment.
void choose_renderer();

}  // namespace orl::window_shell
