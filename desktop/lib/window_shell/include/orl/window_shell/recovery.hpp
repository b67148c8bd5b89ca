#pragma once
// A web view whose web process ends (a crash, a kill, the engine's memory limit) comes back instead
// of staying blank: the page is reloaded at once; if the process ends again before the reloaded
// page has stood for a while, the window shows a short message with a button that reloads, so that
// a page that keeps failing never turns into a reload loop.

#include <chrono>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

// The message shown in the window, and its button.
inline constexpr const char* recovery_message_text = "Страница перестала отвечать.";
inline constexpr const char* recovery_button_text = "Обновить";

enum class recovery_step { reload, show_message };

// The decision, apart from the engine. Every kind of process end is treated alike.
class recovery_policy {
 public:
  using clock = std::chrono::steady_clock;
  // How long a reloaded page must have stood, from the end of its load, before another end of
  // the process earns another reload of its own.
  static constexpr clock::duration default_settle = std::chrono::seconds(30);

  explicit recovery_policy(clock::duration settle = default_settle) : m_settle(settle) {}

  // The web process has ended.
  recovery_step on_terminated(clock::time_point now);
  // A load of the view has finished (successfully or not).
  void on_load_finished(clock::time_point now);
  // The message's button was pressed: it reloads, and counts as the one reload.
  void on_user_reload();

 private:
  clock::duration m_settle;
  // A reload made after a process end, whose page has not yet stood for `m_settle`.
  bool m_reloaded = false;
  std::optional<clock::time_point> m_loaded_at;
};

// Handles "web-process-terminated" of `view` by the policy above. `start_uri` is loaded when the
// view has no current page to reload. Main thread only; the handler lives as long as the view.
void connect_recovery(WebKitWebView* view, std::string start_uri);

}  // namespace orl::window_shell
