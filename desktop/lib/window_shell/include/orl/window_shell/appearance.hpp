#pragma once
// Light and dark: the desktop settings portal's "color-scheme" over the session bus, asked for each
// window before it is shown (the first window's question goes out before GTK starts) and followed
// live by a listener thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "orl/base/result.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

typedef struct DBusConnection DBusConnection;
typedef struct DBusPendingCall DBusPendingCall;

namespace orl::window_shell {

enum class color_scheme { light, dark };

// The portal's value: 1 is dark, anything else light.
constexpr color_scheme color_scheme_from_portal(unsigned value) noexcept {
  return value == 1 ? color_scheme::dark : color_scheme::light;
}

// A "Read" of org.freedesktop.appearance color-scheme sent ahead of need: a short-lived thread
// connects to the session bus and sends the call, so that neither the connection nor the portal's
// answer holds up the caller; the answer is collected when it is needed.
class color_scheme_query {
 public:
  // Starts connecting and sending at once. A bus that cannot be reached shows in answer().
  static std::unique_ptr<color_scheme_query> send();

  color_scheme_query(const color_scheme_query&) = delete;
  color_scheme_query& operator=(const color_scheme_query&) = delete;
  // Drops a call whose answer was never collected and closes the connection.
  ~color_scheme_query();

  // The portal's answer, waiting at most `timeout` from this call for it to arrive. The first call
  // collects it; later calls return the same outcome at once. Main thread (it blocks the caller).
  orl::result<color_scheme> answer(std::chrono::milliseconds timeout);

 private:
  color_scheme_query() = default;
  // `address`: the session bus's address, read by the caller; empty for the library's own lookup.
  void connect_and_send(const std::string& address) noexcept;

  std::thread m_sender;
  DBusConnection* m_connection = nullptr;
  DBusPendingCall* m_pending = nullptr;
  orl::result<color_scheme> m_outcome = orl::fail(orl::error_kind::system, "no reply");
  bool m_collected = false;
};

// Sets "gtk-application-prefer-dark-theme" on the default GTK settings. Main thread only.
void apply_color_scheme(color_scheme scheme);

// Follows "SettingChanged" on its own session-bus connection and thread; each color-scheme value
// is handed to `on_change` on `main_context`.
class color_scheme_listener {
 public:
  using handler = std::function<void(color_scheme)>;

  // Connects and subscribes; a bus error (kind engine) means no live changes. A thread that
  // cannot be started is the error "failed to spawn thread" of kind system.
  static orl::result<std::unique_ptr<color_scheme_listener>> start(GMainContext* main_context,
                                                                   handler on_change);

  color_scheme_listener(const color_scheme_listener&) = delete;
  color_scheme_listener& operator=(const color_scheme_listener&) = delete;
  // Stops the thread and closes the connection.
  ~color_scheme_listener();

 private:
  color_scheme_listener(DBusConnection* connection, GMainContext* main_context, handler on_change);
  void run() noexcept;

  DBusConnection* m_connection;
  gmain_context_ptr m_main_context;
  std::shared_ptr<handler> m_on_change;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace orl::window_shell
