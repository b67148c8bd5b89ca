#pragma once
// A web view whose web process ends (a crash, a kill, the engine's memory limit) comes back instead
// of staying blank, and one whose web process stops answering does not leave the window frozen: the
// page is reloaded at once after a first end; after later ends, or when the page has stopped
// answering, the window shows a short message with a button that reloads, so that a page that keeps
// failing never turns into a reload loop, whatever its pace.

#include <chrono>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

// The message shown in the window, and its button.
inline constexpr const char* recovery_message_text = "Страница перестала отвечать.";
inline constexpr const char* recovery_button_text = "Обновить";

enum class recovery_step { reload, show_message };

// The reload budget, apart from the engine. Every kind of process end is treated alike.
//
// The first end reloads at once. A later end reloads only when the page reloaded last has stood,
// from the end of its load, for the current wait: `first_wait`, doubled by each reload made after
// an end. At most `max_automatic` reloads are made by themselves; every end past that asks. The
// button's reload counts as a reload and starts the budget afresh, so a page that keeps failing
// costs at most `max_automatic` + 1 loads between two presses of the button, at any pace.
class recovery_policy {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr clock::duration first_wait = std::chrono::minutes(5);
  static constexpr int max_automatic = 3;

  // The web process has ended.
  recovery_step on_terminated(clock::time_point now);
  // A load of the view has finished (successfully or not).
  void on_load_finished(clock::time_point now);
  // The message's button was pressed: it reloads, and counts as the reload.
  void on_user_reload();

 private:
  // Whether a reload (by itself or the button's) came before the current page.
  bool m_reloaded = false;
  int m_automatic = 0;
  clock::duration m_wait = first_wait;
  // The end of the first load after the last reload.
  std::optional<clock::time_point> m_loaded_at;
};

// How long the web process may stay unresponsive (as the engine reports it: it calls a process
// unresponsive when it has not answered for 3 s) before the window shows the message.
inline constexpr std::chrono::milliseconds unresponsive_grace{3000};

// Handles the end of `view`'s web process by the policy above, and its unresponsiveness by the
// message. `start_uri` is loaded when the view has no current page to reload. When `window` is
// destroyed, the view's web process is ended with it, so a page stuck in a loop does not outlive
// the window. Main thread only; the handlers live as long as the view.
void connect_recovery(WebKitWebView* view, GtkWindow* window, std::string start_uri);

}  // namespace orl::window_shell
