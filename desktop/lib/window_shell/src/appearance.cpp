#include "orl/window_shell/appearance.hpp"

#include <dbus/dbus.h>
#include <gio/gio.h>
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

// libdbus's own timer for the call; the caller's deadline is what bounds it in practice.
constexpr std::chrono::milliseconds query_timeout_cap{DBUS_TIMEOUT_INFINITE};

using gvariant_ptr = glib_ptr<GVariant, &g_variant_unref>;

// The value in a reply's body, decoded by GLib from the message's wire form.
orl::result<color_scheme> color_scheme_of_reply_body(DBusMessage* reply) {
  char* wire = nullptr;
  int length = 0;
  if (!dbus_message_marshal(reply, &wire, &length)) {
    return orl::fail(orl::error_kind::engine, "the portal's reply could not be read");
  }
  const glib_ptr<char, &dbus_free> owned(wire);
  GError* raw_error = nullptr;
  auto message = gobject_ptr<GDBusMessage>::adopt(g_dbus_message_new_from_blob(
      reinterpret_cast<unsigned char*>(wire), static_cast<gsize>(length),
      G_DBUS_CAPABILITY_FLAGS_NONE, &raw_error));
  const gerror_ptr error(raw_error);
  if (!message) return orl::fail(orl::error_kind::engine, error->message);
  GVariant* body = g_dbus_message_get_body(message.get());
  if (body != nullptr && g_variant_is_container(body) && g_variant_n_children(body) >= 1) {
    const gvariant_ptr first(g_variant_get_child_value(body, 0));
    if (const auto scheme = color_scheme_of(first.get())) return *scheme;
  }
  return orl::fail(orl::error_kind::engine, "the portal's color-scheme is not a uint32");
}

// What the signal subscription holds: the handler, shared so that it outlives a delivery the
// main loop still has queued when the listener goes.
using shared_handler = std::shared_ptr<color_scheme_listener::handler>;

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, void* data) noexcept {
  const auto scheme = color_scheme_of_setting_changed(parameters);
  if (!scheme) return;
  try {
    (**static_cast<shared_handler*>(data))(*scheme);
  } catch (...) {
    record_diagnostic(diagnostic_level::error, "colour-scheme handler failed");
  }
}

void free_shared_handler(void* data) noexcept {
  delete static_cast<shared_handler*>(data);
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

void color_scheme_query::connect_and_send(const std::string& address) noexcept {
  auto connection = address.empty() ? open_session_bus() : open_bus_at(address);
  if (!connection) {
    m_outcome = orl::unexpected(connection.error());
    return;
  }
  m_connection = *connection;
  const message_ptr call(
      dbus_message_new_method_call(portal_name, portal_path, settings_interface, "Read"));
  const char* ns = appearance_namespace;
  const char* key = scheme_key;
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                           DBUS_TYPE_INVALID);
  // The pending call's timeout counts from the moment the answer is waited for, not from here.
  if (!dbus_connection_send_with_reply(m_connection, call.get(), &m_pending,
                                       static_cast<int>(query_timeout_cap.count())) ||
      m_pending == nullptr) {
    m_outcome = orl::fail(orl::error_kind::engine, "the Read call could not be sent");
  } else {
    dbus_connection_flush(m_connection);
  }
}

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
  if (dbus_pending_call_get_completed(m_pending)) {
    const message_ptr reply(dbus_pending_call_steal_reply(m_pending));
    settle(color_scheme_of_read_reply(reply.get()));
  } else if (!dbus_connection_get_is_connected(m_connection)) {
    settle(orl::fail(orl::error_kind::engine, "the session bus went away before the answer"));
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

void color_scheme_query::answer_later(GMainContext* main_context,
                                      std::chrono::steady_clock::time_point deadline,
                                      handler done) {
  if (m_sender.joinable()) m_sender.join();
  m_done = std::move(done);
  int fd = -1;
  if (!poll() && !dbus_connection_get_socket(m_connection, &fd)) {
    settle(orl::fail(orl::error_kind::engine, "the session bus connection has no socket"));
  }
  if (m_known) {
    // Known already: still handed over from the loop, as the caller expects.
    m_timer.reset(g_idle_source_new());
  } else {
    m_watch.reset(
        g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(m_watch.get(), G_SOURCE_FUNC(&on_readable), this, nullptr);
    g_source_attach(m_watch.get(), main_context);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    m_timer.reset(
        g_timeout_source_new(static_cast<unsigned>(std::max<long long>(left.count(), 0))));
  }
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
  if (!query->poll()) {
    query->settle(orl::fail(orl::error_kind::engine, "no answer from the desktop portal in time"));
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

std::optional<color_scheme> color_scheme_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  gvariant_ptr current(g_variant_ref(value));
  for (int layers = 0; layers <= 2; ++layers) {
    if (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) {
      return color_scheme_from_portal(g_variant_get_uint32(current.get()));
    }
    if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) return std::nullopt;
    current.reset(g_variant_get_variant(current.get()));
  }
  return std::nullopt;
}

std::optional<color_scheme> color_scheme_of_setting_changed(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss*)"))) {
    return std::nullopt;
  }
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&s*)", &ns, &key, &raw_value);
  const gvariant_ptr value(raw_value);
  if (std::strcmp(ns, appearance_namespace) != 0 || std::strcmp(key, scheme_key) != 0) {
    return std::nullopt;
  }
  return color_scheme_of(value.get());
}

orl::result<color_scheme> color_scheme_of_read_reply(DBusMessage* reply) {
  if (reply == nullptr) return orl::fail(orl::error_kind::engine, "no reply");
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    dbus_error_guard err;
    dbus_set_error_from_message(&err.error, reply);
    return orl::fail(orl::error_kind::engine, err.text());
  }
  return color_scheme_of_reply_body(reply);
}

std::unique_ptr<color_scheme_listener> color_scheme_listener::start(handler on_change,
                                                                    failure_handler on_failure) {
  std::unique_ptr<color_scheme_listener> listener(
      new color_scheme_listener(std::move(on_change), std::move(on_failure)));
  GError* raw_error = nullptr;
  const gchars_ptr address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  const gerror_ptr error(raw_error);
  if (!address) {
    listener->m_on_failure(orl::error{orl::error_kind::engine, error->message});
    return listener;
  }
  // A connection of its own, so that closing it touches nobody else's (and a bus that goes away
  // does not end the process, as the shared one's would). GLib's one D-Bus worker thread reads it
  // and sleeps while nothing comes.
  listener->m_connecting = gobject_ptr<GCancellable>::adopt(g_cancellable_new());
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, listener->m_connecting.get(), &on_connected, listener.get());
  return listener;
}

color_scheme_listener::color_scheme_listener(handler on_change, failure_handler on_failure)
    : m_on_change(std::make_shared<handler>(std::move(on_change))),
      m_on_failure(std::move(on_failure)) {}

void color_scheme_listener::on_connected(GObject*, GAsyncResult* result, void* data) noexcept {
  GError* raw_error = nullptr;
  auto connection = gobject_ptr<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_finish(result, &raw_error));
  const gerror_ptr error(raw_error);
  // A listener destroyed while connecting cancelled the attempt: `data` is gone then.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& self = *static_cast<color_scheme_listener*>(data);
  self.m_connecting.reset();
  if (!connection) {
    self.m_on_failure(orl::error{orl::error_kind::engine, error->message});
    return;
  }
  self.subscribe(std::move(connection));
}

void color_scheme_listener::subscribe(gobject_ptr<GDBusConnection> connection) noexcept {
  m_connection = std::move(connection);
  // Delivered on the main context, the thread-default one of this thread.
  m_subscription = g_dbus_connection_signal_subscribe(
      m_connection.get(), nullptr, settings_interface, "SettingChanged", nullptr,
      appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed,
      new shared_handler(m_on_change), &free_shared_handler);
}

color_scheme_listener::~color_scheme_listener() {
  if (m_connecting) g_cancellable_cancel(m_connecting.get());
  if (m_connection) {
    g_dbus_connection_signal_unsubscribe(m_connection.get(), m_subscription);
    g_dbus_connection_close(m_connection.get(), nullptr, nullptr, nullptr);
  }
}

}  // namespace orl::window_shell
