#pragma once
// File drops on a web view are taken by the shell: the engine never navigates to a dropped file and
// the page gets no drop event. Every other drag goes to the engine unchanged.

#include <filesystem>
#include <functional>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

// A file drop taken by the shell: the dropped paths and the drop position in the view.
struct file_drop {
  std::vector<std::filesystem::path> paths;
  int x = 0;
  int y = 0;
};

// Connects the drop handler; `on_drop` receives each file drop (the window event).
void connect_file_drops(WebKitWebView* view, std::function<void(const file_drop&)> on_drop);

}  // namespace orl::window_shell
