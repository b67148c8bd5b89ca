// The portal's colour-scheme value as the window shell reads it, from the Read reply as libdbus
// receives it and from GLib values as the SettingChanged signal carries them.

#include "orl/window_shell/appearance.hpp"

#include <dbus/dbus.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orl/window_shell/gobject_ptr.hpp"
#include "session_bus.hpp"

namespace ws = orl::window_shell;

namespace {

using gvariant_ptr = ws::glib_ptr<GVariant, &g_variant_unref>;

// A value in GVariant text form, or null and why it did not parse.
struct parsed_variant {
  // Null when the text did not parse; `error` then holds the parser's message.
  gvariant_ptr value;
  std::string error;
};

parsed_variant parse_variant(const char* text) {
  GError* error = nullptr;
  // With no type given, the parser infers it from the text, and with no end pointer it refuses
  // trailing characters.
  GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  if (value == nullptr) {
    // The message is copied into the result before the GError that owns it is freed.
    parsed_variant failed{nullptr, error != nullptr ? error->message : ""};
    if (error != nullptr) g_error_free(error);
    return failed;
  }
  return {gvariant_ptr(g_variant_ref_sink(value)), ""};
}

TEST(color_scheme_of, takes_a_uint32_bare_or_in_up_to_two_variant_layers) {
  // Each pair of angle brackets is one variant layer. "<<uint32 1>>" is a uint32 after two are
  // taken off, while "<<<uint32 1>>>" is still a variant and gives nothing. Only 1 means dark: 0,
  // 2 and even the largest uint32, 4294967295, read as light. "(uint32 1,)" is a tuple of one
  // member, not a number.
  const struct {
    const char* value;  // GVariant text form
    std::optional<ws::color_scheme> scheme;
  } cases[] = {
      {"uint32 1", ws::color_scheme::dark},
      {"<uint32 1>", ws::color_scheme::dark},
      {"<<uint32 1>>", ws::color_scheme::dark},
      {"<<<uint32 1>>>", std::nullopt},
      {"<uint32 0>", ws::color_scheme::light},
      {"<uint32 2>", ws::color_scheme::light},
      {"<uint32 4294967295>", ws::color_scheme::light},
      {"<int32 1>", std::nullopt},
      {"<byte 1>", std::nullopt},
      {"<'dark'>", std::nullopt},
      {"(uint32 1,)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_variant(c.value);
    // A null value also gives no scheme, so without this check a typing mistake in a row that
    // expects nothing would pass unnoticed.
    ASSERT_NE(parsed.value, nullptr) << c.value << ": " << parsed.error;
    EXPECT_EQ(ws::color_scheme_of(parsed.value.get()), c.scheme) << c.value;
  }
  EXPECT_EQ(ws::color_scheme_of(nullptr), std::nullopt);
}

// A reply to a Read call, as the bus would deliver it, whose body `fill` writes.
struct read_reply {
  // Owned by this object and released in its destructor.
  DBusMessage* message = nullptr;

  // `fill` is called during construction and not kept, so it may refer to the caller's locals.
  template <class Fill>
  explicit read_reply(Fill fill, bool as_error = false) {
    // libdbus builds a reply or an error from the call it answers, so a call is made first
    // although it is not sent anywhere.
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                                     "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
    // Sending a message would give it its serial. The reply records the call's serial as the one
    // it answers, and 0 is not a valid serial, so one is set by hand.
    dbus_message_set_serial(call, 7);
    message = as_error ? dbus_message_new_error(call, "org.freedesktop.portal.Error.NotFound",
                                                "Requested setting not found")
                       : dbus_message_new_method_return(call);
    dbus_message_unref(call);
    dbus_message_set_serial(message, 8);
    DBusMessageIter body;
    dbus_message_iter_init_append(message, &body);
    fill(&body);
  }
  // Both copies would release the same message.
  read_reply(const read_reply&) = delete;
  read_reply& operator=(const read_reply&) = delete;
  ~read_reply() { dbus_message_unref(message); }
};

// Appends `value` inside `layers` variants.
void append_wrapped(DBusMessageIter* at, dbus_uint32_t value, int layers) {
  // With no layers left the number itself is appended, so `layers` 0 gives a bare uint32.
  if (layers == 0) {
    dbus_message_iter_append_basic(at, DBUS_TYPE_UINT32, &value);
    return;
  }
  std::string signature;
  for (int i = 1; i < layers; ++i)
    signature += 'v';
  signature += 'u';
  DBusMessageIter inner;
  dbus_message_iter_open_container(at, DBUS_TYPE_VARIANT, signature.c_str(), &inner);
  append_wrapped(&inner, value, layers - 1);
  // A container must be closed before its parent iterator is used again; the recursion above has
  // closed the layers inside this one by now.
  dbus_message_iter_close_container(at, &inner);
}

TEST(color_scheme_of_read_reply, reads_the_value_the_portal_sent_or_says_why_not) {
  const struct {
    const char* why;
    int layers;  // -1: a string in place of the value
    dbus_uint32_t value;
    std::optional<ws::color_scheme> scheme;
  } cases[] = {
      {"the portal's form: the value in a variant", 1, 1, ws::color_scheme::dark},
      {"the older form: a variant in a variant", 2, 1, ws::color_scheme::dark},
      {"bare", 0, 1, ws::color_scheme::dark},
      {"prefer light", 1, 2, ws::color_scheme::light},
      {"no preference", 1, 0, ws::color_scheme::light},
      {"three layers are too many", 3, 1, std::nullopt},
      {"not a number", -1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // A negative `layers` picks the string, and `value` is then unused.
    const read_reply reply([&c](DBusMessageIter* body) {
      if (c.layers >= 0) {
        append_wrapped(body, c.value, c.layers);
      } else {
        // For a string, libdbus wants the address of the char pointer, not the pointer itself.
        const char* text = "dark";
        dbus_message_iter_append_basic(body, DBUS_TYPE_STRING, &text);
      }
    });
    const auto scheme = ws::color_scheme_of_read_reply(reply.message);
    // The result holds either a scheme or an error, so each branch first asserts which one before
    // reading it.
    if (c.scheme) {
      ASSERT_TRUE(scheme.has_value()) << c.why << ": " << scheme.error().message;
      EXPECT_EQ(*scheme, *c.scheme) << c.why;
    } else {
      ASSERT_FALSE(scheme.has_value()) << c.why;
      EXPECT_EQ(scheme.error().message, "the portal's color-scheme is not a uint32") << c.why;
    }
  }
}

TEST(color_scheme_of_read_reply, an_error_reply_or_none_is_the_failure) {
  // `fill` adds nothing here: libdbus has already put the error text in the body. The expected
  // message is the error's name, a colon and that text.
  const read_reply refused([](DBusMessageIter*) {}, true);
  const auto scheme = ws::color_scheme_of_read_reply(refused.message);
  ASSERT_FALSE(scheme.has_value());
  EXPECT_EQ(scheme.error().message,
            "org.freedesktop.portal.Error.NotFound: Requested setting not found");
  // A successful reply with an empty body has no value to read, and so counts as a failure too.
  const read_reply empty([](DBusMessageIter*) {});
  EXPECT_FALSE(ws::color_scheme_of_read_reply(empty.message).has_value());
  EXPECT_FALSE(ws::color_scheme_of_read_reply(nullptr).has_value());
}

}  // namespace

namespace {

TEST(color_scheme_of_setting_changed, takes_the_appearance_color_scheme_only) {
  // The third member of the signal is itself a variant, so <uint32 1> is its ordinary form and
  // <<uint32 1>> has one extra layer. Namespace, key and the exact number of members must all
  // match; a tuple of two or four members gives nothing.
  const struct {
    const char* parameters;  // GVariant text form
    std::optional<ws::color_scheme> scheme;
  } cases[] = {
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 1>)", ws::color_scheme::dark},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 2>)", ws::color_scheme::light},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 0>)", ws::color_scheme::light},
      // The same tolerance as the Read reply's.
      {"('org.freedesktop.appearance', 'color-scheme', <<uint32 1>>)", ws::color_scheme::dark},
      {"('org.freedesktop.appearance', 'color-scheme', <<<uint32 1>>>)", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme', <int32 1>)", std::nullopt},
      {"('org.freedesktop.appearance', 'accent-color', <uint32 1>)", std::nullopt},
      {"('org.example.other', 'color-scheme', <uint32 1>)", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme')", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 1>, 'more')", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_variant(c.parameters);
    ASSERT_NE(parsed.value, nullptr) << c.parameters << ": " << parsed.error;
    EXPECT_EQ(ws::color_scheme_of_setting_changed(parsed.value.get()), c.scheme) << c.parameters;
  }
}

// Runs the main context until `done` holds or 10 s have passed.
template <class Done>
bool iterate_until(Done done) {
  // The monotonic clock counts microseconds, so this is 10 x 1,000,000 from now.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) {
    // FALSE returns at once when nothing is ready, so the deadline holds even on a silent bus. The
    // 1 ms sleep keeps the loop from taking a whole core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  // Asked once more, so that a condition met just at the deadline counts. `done` must therefore
  // bear being called again after it has held.
  return done();
}

// Runs the main context for about `ms` milliseconds.
void iterate_for(int ms) {
  for (int i = 0; i < ms; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// A session bus of the test's own in place of the process's, and a connection to it to emit on.
class own_session_bus : public testing::Test {
 protected:
  void SetUp() override {
    m_bus.emplace("orl-scheme-bus");
    GError* error = nullptr;
    // The message-bus flag makes GLib say hello to the bus and get a unique name, without which
    // the bus would not pass its signals on. Connecting by address gives a connection separate
    // from the shared session one.
    m_emitter = ws::gobject_ptr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        m_bus->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_TRUE(m_emitter) << error->message;
  }
  void TearDown() override {
    // googletest still runs TearDown when the assertion in SetUp has failed, so the emitter may be
    // null. Closing it here comes before the bus ends with the fixture's members.
    if (m_emitter) g_dbus_connection_close_sync(m_emitter.get(), nullptr, nullptr);
  }

  void emit(const char* ns, unsigned value) {
    // The null destination makes it a broadcast, which the bus delivers to whoever has subscribed
    // to it.
    g_dbus_connection_emit_signal(
        m_emitter.get(), nullptr, "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", ns, "color-scheme", g_variant_new_uint32(value)), nullptr);
    // Emitting only queues the signal; the flush blocks until it has been written out, so signals
    // are on their way in the order of the calls.
    g_dbus_connection_flush_sync(m_emitter.get(), nullptr, nullptr);
  }

  std::optional<ws::testing_support::session_bus> m_bus;
  ws::gobject_ptr<GDBusConnection> m_emitter;
};

TEST_F(own_session_bus, changes_arrive_on_the_main_context_in_order) {
  std::vector<ws::color_scheme> seen;
  bool failed = false;
  const auto listener =
      ws::color_scheme_listener::start([&seen](ws::color_scheme scheme) { seen.push_back(scheme); },
                                       [&failed](const orl::error&) { failed = true; });
  // The subscription is made once the connection is up: until a first change arrives, keep
  // sending dark.
  ASSERT_TRUE(iterate_until([&] {
    // The condition is polled about once a millisecond, so the number of darks sent before the
    // first one arrives is not known.
    if (seen.empty()) emit("org.freedesktop.appearance", 1);
    return !seen.empty();
  }));
  // Signals from one sender arrive in order: once a light sent after those darks is in, nothing
  // of the first loop is still on its way.
  emit("org.freedesktop.appearance", 2);
  ASSERT_TRUE(iterate_until([&] { return seen.back() == ws::color_scheme::light; }));
  // Marks where the counted part begins. If three darks and the light came in, it is 4, and the
  // entries from index 4 on are the ones compared.
  const std::size_t fence = seen.size();
  emit("org.example.other", 0);  // another namespace: not taken
  emit("org.freedesktop.appearance", 1);
  emit("org.freedesktop.appearance", 0);
  emit("org.freedesktop.appearance", 1);
  // The signal from the other namespace was sent first with value 0. Had it been taken, a light
  // would stand at the start of the compared part and the comparison would fail.
  ASSERT_TRUE(iterate_until([&] { return seen.size() >= fence + 3; }));
  EXPECT_EQ(std::vector<ws::color_scheme>(seen.begin() + static_cast<long>(fence), seen.end()),
            (std::vector<ws::color_scheme>{ws::color_scheme::dark, ws::color_scheme::light,
                                           ws::color_scheme::dark}));
  EXPECT_FALSE(failed);
}

TEST_F(own_session_bus, a_listener_gone_while_connecting_calls_nothing) {
  int calls = 0;
  {
    // Connecting finishes only when the main context runs, and nothing runs it inside this block,
    // so the listener is destroyed before its connection is up.
    const auto listener = ws::color_scheme_listener::start(
        [&calls](ws::color_scheme) { ++calls; }, [&calls](const orl::error&) { ++calls; });
  }
  // The cancelled connection's completion runs here; it must not reach the listener.
  iterate_for(200);
  // A change sent now would also expose a subscription that had outlived the listener.
  emit("org.freedesktop.appearance", 1);
  iterate_for(100);
  EXPECT_EQ(calls, 0);
}

TEST(color_scheme_listener, no_session_bus_is_reported_once) {
  std::vector<std::string> failures;
  {
    // Declared before the listener, so the address stays in force until the listener is gone; the
    // old environment is then out of the way for the whole attempt.
    const ws::testing_support::env_override no_bus("DBUS_SESSION_BUS_ADDRESS",
                                                   "unix:path=/nonexistent/orl-no-bus");
    const auto listener = ws::color_scheme_listener::start(
        [](ws::color_scheme) {},
        [&failures](const orl::error& e) { failures.push_back(e.message); });
    // The result is not checked here, because a wait that ran out leaves the list empty and the
    // size assertion below catches that.
    iterate_until([&failures] { return !failures.empty(); });
  }
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_FALSE(failures[0].empty());
}

}  // namespace
