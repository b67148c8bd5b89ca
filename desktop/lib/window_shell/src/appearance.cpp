/*
 * Reads the desktop's light or dark preference from the settings portal over D-Bus and applies it
 * to GTK. A query sends one Read, usually from a short-lived thread, and its reply is then polled
 * for once or awaited on a main context up to a deadline. A listener keeps its own connection and
 * thread and posts later changes to a main context. The query has no lock: the thread that sends
 * fills the connection, the pending call and the outcome, so it must be joined before any of them
 * is read.
 */
#include "orl/window_shell/appearance.hpp"

#include <dbus/dbus.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "orl/window_shell/diagnostics.hpp"

namespace orl::window_shell {

namespace {

// The match rule in color_scheme_listener::start spells the interface and the namespace out again,
// so a change here must be made there too.
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";

// libdbus needs an error initialised before use and freed afterwards, which this ties to a scope.
// The text reads "name: message", and an unset part is left empty.
struct dbus_error_guard {
  DBusError error;
  dbus_error_guard() { dbus_error_init(&error); }
  ~dbus_error_guard() { dbus_error_free(&error); }
  std::string text() const {
    return std::string(error.name != nullptr ? error.name : "") + ": " +
           (error.message != nullptr ? error.message : "");
  }
};

// A private connection: its life and disconnects are ours alone (the shared one exits the process
// when the bus goes away).
orl::result<DBusConnection*> open_session_bus() {
  dbus_error_guard err;
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &err.error);
  if (connection == nullptr) return orl::fail(orl::error_kind::engine, err.text());
  // libdbus turns exit-on-disconnect on for the bus connections it sets up, private ones included,
  // so a lost bus would end the process without this.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return connection;
}

// The same, at a known address: no environment is read.
orl::result<DBusConnection*> open_bus_at(const std::string& address) {
  dbus_error_guard err;
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &err.error);
  if (connection == nullptr) return orl::fail(orl::error_kind::engine, err.text());
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // A connection opened by address is not yet known to the bus. Registering gives it its unique
  // name, and the bus accepts no other calls before that.
  if (!dbus_bus_register(connection, &err.error)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return orl::fail(orl::error_kind::engine, err.text());
  }
  return connection;
}

// A private connection has to be closed before its last reference goes; libdbus treats dropping an
// open one as a programming error.
void close_bus(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

struct message_unref {
  void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};
using message_ptr = std::unique_ptr<DBusMessage, message_unref>;

// A uint32 inside one or two variant layers (Read wraps its answer in an extra variant).
bool read_u32(DBusMessageIter* iter, unsigned& out) {
  // Three rounds allow two variant layers. For a variant holding a variant holding 1, the first
  // two rounds step inwards and the third reads 1. A third layer ends the loop with false, and out
  // keeps its old value.
  for (int depth = 0; depth < 3; ++depth) {
    const int type = dbus_message_iter_get_arg_type(iter);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      out = value;
      return true;
    }
    if (type != DBUS_TYPE_VARIANT) return false;
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  return false;
}

// The reply to Read: the value, or the error the bus or the portal sent.
orl::result<color_scheme> parse_read_reply(DBusMessage* reply) {
  if (reply == nullptr) return orl::fail(orl::error_kind::system, "no reply");
  // A missing portal shows up here as well, since the bus itself answers the call with an error
  // message.
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    dbus_error_guard err;
    dbus_set_error_from_message(&err.error, reply);
    return orl::fail(orl::error_kind::system, err.text());
  }
  DBusMessageIter iter;
  unsigned value = 0;
  // A reply without arguments fails at the iterator and ends in the same error as one of the wrong
  // type.
  if (dbus_message_iter_init(reply, &iter) && read_u32(&iter, value)) {
    return color_scheme_from_portal(value);
  }
  return orl::fail(orl::error_kind::system, "the portal's color-scheme is not a uint32");
}

// libdbus's own timer for the call; the caller's deadline is what bounds it in practice.
constexpr std::chrono::milliseconds query_timeout_cap{DBUS_TIMEOUT_INFINITE};

// The handler is shared with the listener, so a change still queued when the listener is destroyed
// can be delivered. The handler must therefore not rely on the listener being alive.
struct change_message {
  std::shared_ptr<color_scheme_listener::handler> on_change;
  color_scheme scheme;
};

// Runs once per change. An exception from the handler is dropped because it must not unwind
// through GLib.
gboolean deliver_change(void* data) noexcept {
  auto* message = static_cast<change_message*>(data);
  try {
    (*message->on_change)(message->scheme);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void free_change(void* data) noexcept {
  delete static_cast<change_message*>(data);
}

}  // namespace

// Failures are not reported here: they stay in the query as its outcome until someone asks for the
// answer.
std::unique_ptr<color_scheme_query> color_scheme_query::send() {
  std::unique_ptr<color_scheme_query> query(new color_scheme_query());
  // The thread must not read the environment while GTK's start-up on this thread may change it
  // (it removes DESKTOP_STARTUP_ID), so the bus address is read here. Without one, the library's
  // own lookup (which may start a bus) runs here too.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    // The empty address selects the library's own bus lookup in connect_and_send.
    query->connect_and_send({});
    return query;
  }
  try {
    // The address is copied because the environment may change under the pointer. The raw pointer
    // stays valid because the query lives on the heap and its destructor joins the thread.
    query->m_sender = std::thread(
        [raw = query.get(), text = std::string(address)] { raw->connect_and_send(text); });
  } catch (const std::system_error&) {
    // No thread: the same work on the caller's, which only costs the connection's set-up time.
    query->connect_and_send(address);
  }
  return query;
}

// On failure m_pending stays null and m_outcome holds the error, which is how poll() recognises a
// call that was never sent.
void color_scheme_query::connect_and_send(const std::string& address) noexcept {
  auto connection = address.empty() ? open_session_bus() : open_bus_at(address);
  if (!connection) {
    m_outcome = orl::unexpected(connection.error());
    return;
  }
  m_connection = *connection;
  const message_ptr call(
      dbus_message_new_method_call(portal_name, portal_path, settings_interface, "Read"));
  // libdbus takes the address of each string pointer, so the constants need local variables.
  const char* ns = appearance_namespace;
  const char* key = scheme_key;
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                           DBUS_TYPE_INVALID);
  // The pending call's timeout counts from the moment the answer is waited for, not from here.
  if (!dbus_connection_send_with_reply(m_connection, call.get(), &m_pending,
                                       static_cast<int>(query_timeout_cap.count())) ||
      m_pending == nullptr) {
    // libdbus may report success and still leave the pending call null when the connection is
    // already down, so both are tested above.
    m_outcome = orl::fail(orl::error_kind::system, "the Read call could not be sent");
  } else {
    // Sending only queues the message. The flush puts it on the wire now, so the portal can work
    // on it while the application starts.
    dbus_connection_flush(m_connection);
  }
}

// Tells whether the outcome is settled, without waiting for the bus. It can be called repeatedly,
// but only after the sender thread has been joined.
bool color_scheme_query::poll() noexcept {
  if (m_known) return true;
  if (m_pending == nullptr) {
    // Never sent: the outcome is the connection's or the send's failure.
    m_known = true;
    return true;
  }
  // Whatever has arrived is read without waiting; dispatching completes the call.
  dbus_connection_read_write(m_connection, 0);
  while (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  // Completion is tested before the connection, so an answer that came in just before the bus went
  // away still counts.
  if (dbus_pending_call_get_completed(m_pending)) {
    const message_ptr reply(dbus_pending_call_steal_reply(m_pending));
    settle(parse_read_reply(reply.get()));
  } else if (!dbus_connection_get_is_connected(m_connection)) {
    settle(orl::fail(orl::error_kind::system, "the session bus went away before the answer"));
  }
  return m_known;
}

// Ends the wait with a result. Clearing m_pending keeps the destructor from releasing the call
// twice, and cancelling it makes libdbus forget a reply that is no longer wanted.
void color_scheme_query::settle(outcome result) noexcept {
  m_outcome = std::move(result);
  m_known = true;
  if (m_pending != nullptr) {
    dbus_pending_call_cancel(m_pending);
    dbus_pending_call_unref(m_pending);
    m_pending = nullptr;
  }
  stop_watching();
}

// Dropping our reference would not be enough, because the context holds its own, so each source is
// destroyed first. Calling this again does nothing.
void color_scheme_query::stop_watching() noexcept {
  for (gsource_ptr* source : {&m_watch, &m_timer}) {
    if (*source) {
      g_source_destroy(source->get());
      source->reset();
    }
  }
}

// May wait for the connection to be set up, but not for the portal's reply. An empty result means
// the answer is still open and answer_later can take over.
std::optional<color_scheme_query::outcome> color_scheme_query::answer_now() {
  if (m_sender.joinable()) m_sender.join();
  if (poll()) return m_outcome;
  return std::nullopt;
}

// The handler runs from the loop and not inside this call, even when the outcome is already known.
// The query must stay alive until then; destroying it earlier cancels the call to the handler.
void color_scheme_query::answer_later(GMainContext* main_context,
                                      std::chrono::steady_clock::time_point deadline,
                                      handler done) {
  if (m_sender.joinable()) m_sender.join();
  m_done = std::move(done);
  int fd = -1;
  // The poll has to come before the watch: bytes libdbus has already read no longer make the
  // socket readable, so an answer among them would go unnoticed until the deadline.
  if (!poll() && !dbus_connection_get_socket(m_connection, &fd)) {
    settle(orl::fail(orl::error_kind::system, "the session bus connection has no socket"));
  }
  if (m_known) {
    // Known already: still handed over from the loop, as the caller expects.
    m_timer.reset(g_idle_source_new());
  } else {
    // Hang-up and error are watched too, so a lost bus settles the query at once instead of at the
    // deadline.
    m_watch.reset(
        g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(m_watch.get(), G_SOURCE_FUNC(&on_readable), this, nullptr);
    g_source_attach(m_watch.get(), main_context);
    // Rounding up keeps the timer from firing early: 1.2 ms left becomes 2 ms. A deadline already
    // past is clamped to 0, since -3 cast to unsigned would wait for weeks.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    m_timer.reset(
        g_timeout_source_new(static_cast<unsigned>(std::max<long long>(left.count(), 0))));
  }
  // m_timer is either the idle source or the timeout. One callback serves both, because its poll
  // returns true at once for a known outcome.
  g_source_set_callback(m_timer.get(), &on_deadline, this, nullptr);
  g_source_attach(m_timer.get(), main_context);
}

// Other traffic, such as the bus's NameAcquired signal, also wakes this; the poll then returns
// false and the watch goes on. After deliver() the query may be gone, so it is not touched again.
gboolean color_scheme_query::on_readable(int, GIOCondition, void* self) noexcept {
  auto* query = static_cast<color_scheme_query*>(self);
  if (query->poll()) query->deliver();
  return G_SOURCE_CONTINUE;
}

gboolean color_scheme_query::on_deadline(void* self) noexcept {
  auto* query = static_cast<color_scheme_query*>(self);
  // One last poll lets an answer that has arrived but not been handled win over the timeout.
  if (!query->poll()) {
    query->settle(orl::fail(orl::error_kind::system, "no answer from the desktop portal in time"));
  }
  query->deliver();
  return G_SOURCE_CONTINUE;
}

void color_scheme_query::deliver() noexcept {
  // Both sources are destroyed by now, so neither fires again; the handler may destroy the query.
  stop_watching();
  // The handler moves to a local because it may destroy the query, and with it m_done, while it
  // runs. Clearing m_done makes a second delivery do nothing.
  const handler done = std::move(m_done);
  m_done = nullptr;
  if (!done) return;
  try {
    // The argument is a copy: the query may be gone once the handler runs.
    done(outcome(m_outcome));
  } catch (const std::exception& e) {
    record_diagnostic(diagnostic_level::error,
                      std::string("colour-scheme handler failed: ") + e.what());
  } catch (...) {
    record_diagnostic(diagnostic_level::error, "colour-scheme handler failed");
  }
}

// The order matters. The sources hold a raw pointer to the query and go first, the thread is
// joined before the fields it writes are read, and the pending call is released before its
// connection closes. A handler still waiting is not called.
color_scheme_query::~color_scheme_query() {
  stop_watching();
  if (m_sender.joinable()) m_sender.join();
  if (m_pending != nullptr) {
    dbus_pending_call_cancel(m_pending);
    dbus_pending_call_unref(m_pending);
  }
  if (m_connection != nullptr) close_bus(m_connection);
}

// Any value but dark turns the dark preference off. Without a display there are no default
// settings, and nothing happens.
void apply_color_scheme(color_scheme scheme) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 scheme == color_scheme::dark ? TRUE : FALSE, nullptr);
  }
}

orl::result<std::unique_ptr<color_scheme_listener>> color_scheme_listener::start(
    GMainContext* main_context, handler on_change) {
  auto connection = open_session_bus();
  if (!connection) return orl::unexpected(connection.error());
  dbus_error_guard err;
  // Passing an error makes this wait for the bus's reply, so a refused rule is noticed, and
  // changes from this point on reach the connection.
  dbus_bus_add_match(*connection,
                     "type='signal',interface='org.freedesktop.portal.Settings',"
                     "member='SettingChanged',arg0='org.freedesktop.appearance'",
                     &err.error);
  if (dbus_error_is_set(&err.error)) {
    // No listener owns the connection yet, so it is closed by hand. From the construction below
    // on, the destructor does it, also when the thread cannot start.
    close_bus(*connection);
    return orl::fail(orl::error_kind::engine, err.text());
  }
  std::unique_ptr<color_scheme_listener> listener(
      new color_scheme_listener(*connection, main_context, std::move(on_change)));
  try {
    listener->m_thread = std::thread([raw = listener.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return orl::fail(orl::error_kind::system, "failed to spawn thread");
  }
  return listener;
}

color_scheme_listener::color_scheme_listener(DBusConnection* connection, GMainContext* main_context,
                                             handler on_change)
    : m_connection(connection),
      m_main_context(main_context != nullptr ? g_main_context_ref(main_context) : nullptr),
      m_on_change(std::make_shared<handler>(std::move(on_change))) {}

// The join may take about 200 ms, the length of one wait in run(). The connection is closed after
// it because the thread uses it up to its last round.
color_scheme_listener::~color_scheme_listener() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  close_bus(m_connection);
}

void color_scheme_listener::run() noexcept {
  pthread_setname_np(pthread_self(), "orl-theme");
  // A short wait per round, so that the destructor's stop request is seen promptly.
  while (!m_stop && dbus_connection_read_write(m_connection, 200)) {
    // One read may bring in several messages, so the queue is emptied before the next wait.
    while (const message_ptr popped{dbus_connection_pop_message(m_connection)}) {
      DBusMessage* message = popped.get();
      DBusMessageIter iter;
      const char* ns = nullptr;
      const char* key = nullptr;
      unsigned value = 0;
      if (dbus_message_is_signal(message, settings_interface, "SettingChanged") &&
          dbus_message_iter_init(message, &iter) &&
          dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        // The string belongs to the message and stays valid only while popped holds it.
        dbus_message_iter_get_basic(&iter, &ns);
        if (dbus_message_iter_next(&iter) &&
            dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
          dbus_message_iter_get_basic(&iter, &key);
          // The value is a variant holding the uint32 directly; nothing deeper counts.
          if (dbus_message_iter_next(&iter) &&
              dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
            DBusMessageIter inner;
            dbus_message_iter_recurse(&iter, &inner);
            // The match rule filters by namespace alone, so another key in it, such as
            // accent-color, gets this far and is dropped here.
            if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_UINT32 &&
                std::strcmp(ns, appearance_namespace) == 0 && std::strcmp(key, scheme_key) == 0) {
              dbus_uint32_t raw = 0;
              dbus_message_iter_get_basic(&inner, &raw);
              value = raw;
              // While another thread's loop owns the context, GLib queues the message for that
              // loop, so the handler does not run on this thread. free_change deletes the message
              // after delivery.
              g_main_context_invoke_full(
                  m_main_context.get(), G_PRIORITY_DEFAULT, &deliver_change,
                  new change_message{m_on_change, color_scheme_from_portal(value)}, &free_change);
            }
          }
        }
      }
    }
  }
}

}  // namespace orl::window_shell
