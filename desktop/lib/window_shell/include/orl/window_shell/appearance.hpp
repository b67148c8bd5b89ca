#pragma once
// Light and dark: the desktop settings portal's "color-scheme" over the session bus, asked for each
// window before it is shown (the first window's question goes out before GTK starts) and followed
// live by a signal subscription on the main context.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orl/base/result.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

typedef struct DBusConnection DBusConnection;
typedef struct DBusMessage DBusMessage;
typedef struct DBusPendingCall DBusPendingCall;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GAsyncResult GAsyncResult;

namespace orl::window_shell {

enum class color_scheme { light, dark };

// The portal's value: 1 is dark, anything else light.
constexpr color_scheme color_scheme_from_portal(unsigned value) noexcept {
  return value == 1 ? color_scheme::dark : color_scheme::light;
}

// A "Read" of org.freedesktop.appearance color-scheme sent ahead of need: a short-lived thread
// connects to the session bus and sends the call, so that neither the connection nor the portal's
// answer holds up the caller; the answer is collected when it is needed, either at once when it is
// already known or later on a main context, without blocking it.
class color_scheme_query {
 public:
  using outcome = orl::result<color_scheme>;
  // Called once with the outcome, on the main context given to answer_later().
  using handler = std::function<void(outcome)>;

  // Starts connecting and sending at once. A bus that cannot be reached shows in the outcome.
  static std::unique_ptr<color_scheme_query> send();

  color_scheme_query(const color_scheme_query&) = delete;
  color_scheme_query& operator=(const color_scheme_query&) = delete;
  // Drops a call whose answer was never collected (its handler is never called) and closes the
  // connection. On the thread that owns the main context the handler would run on.
  ~color_scheme_query();

  // The outcome when it is known without waiting: the answer is in, or the query failed; nothing
  // while the portal has not answered yet. Once known, later calls return the same outcome.
  std::optional<outcome> answer_now();

  // Hands the outcome to `done` on `main_context` once the answer arrives, or the failure "no
  // answer" once `deadline` has passed; at once (on the next iteration) when it is already known.
  // The connection is watched on that context: nothing blocks. Call once, from that context's
  // thread; destroying the query first cancels the call.
  void answer_later(GMainContext* main_context, std::chrono::steady_clock::time_point deadline,
                    handler done);

 private:
  color_scheme_query() = default;
  // `address`: the session bus's address, read by the caller; empty for the library's own lookup.
  void connect_and_send(const std::string& address) noexcept;
  // Reads and dispatches what the connection has without waiting; true once the outcome is known.
  bool poll() noexcept;
  // Ends the call with `result` and stops watching; the caller then hands it to the handler.
  void settle(outcome result) noexcept;
  void stop_watching() noexcept;
  static gboolean on_readable(int fd, GIOCondition condition, void* self) noexcept;
  static gboolean on_deadline(void* self) noexcept;
  // Takes the handler and calls it with the outcome, as the last use of `this`.
  void deliver() noexcept;

  std::thread m_sender;
  DBusConnection* m_connection = nullptr;
  DBusPendingCall* m_pending = nullptr;
  outcome m_outcome = orl::fail(orl::error_kind::engine, "no reply");
  bool m_known = false;
  handler m_done;
  gsource_ptr m_watch;
  gsource_ptr m_timer;
};

// Sets "gtk-application-prefer-dark-theme" on the default GTK settings. Main thread only.
void apply_color_scheme(color_scheme scheme);

// The portal's colour-scheme value, read one way for the Read reply and the SettingChanged signal
// alike: a uint32, bare or inside one or two variant layers (Read wraps its answer in an extra
// variant); anything else is no value.
std::optional<color_scheme> color_scheme_of(GVariant* value);

// The colour scheme a SettingChanged signal's parameters (namespace, key, value) carry: nothing
// for another namespace or key, or a value color_scheme_of does not take.
std::optional<color_scheme> color_scheme_of_setting_changed(GVariant* parameters);

// The reply to Read (as libdbus received it): the value, or the error the bus or the portal sent.
orl::result<color_scheme> color_scheme_of_read_reply(DBusMessage* reply);

// Follows "SettingChanged" on a session-bus connection of its own, watched on the main context:
// nothing runs until a signal arrives. Each color-scheme value is handed to `on_change` there.
class color_scheme_listener {
 public:
  using handler = std::function<void(color_scheme)>;
  // Called once, on the main thread, when the bus cannot be reached: no live changes then.
  using failure_handler = std::function<void(const orl::error&)>;

  // Connects without blocking the caller and subscribes once connected. Main thread only.
  static std::unique_ptr<color_scheme_listener> start(handler on_change,
                                                      failure_handler on_failure);

  color_scheme_listener(const color_scheme_listener&) = delete;
  color_scheme_listener& operator=(const color_scheme_listener&) = delete;
  // Cancels a connection still being made, or unsubscribes and closes it.
  ~color_scheme_listener();

 private:
  color_scheme_listener(handler on_change, failure_handler on_failure);
  static void on_connected(GObject* source, GAsyncResult* result, void* data) noexcept;
  void subscribe(gobject_ptr<GDBusConnection> connection) noexcept;

  std::shared_ptr<handler> m_on_change;
  failure_handler m_on_failure;
  gobject_ptr<GCancellable> m_connecting;
  gobject_ptr<GDBusConnection> m_connection;
  unsigned m_subscription = 0;
};

}  // namespace orl::window_shell
