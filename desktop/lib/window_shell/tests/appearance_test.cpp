// The portal's colour-scheme value as the window shell reads it, from the Read reply as libdbus
// receives it and from GLib values as the SettingChanged signal carries them.

#include "orl/window_shell/appearance.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ws = orl::window_shell;

namespace {

TEST(color_scheme_of, takes_a_uint32_bare_or_in_up_to_two_variant_layers) {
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
    GError* error = nullptr;
    GVariant* value = g_variant_parse(nullptr, c.value, nullptr, nullptr, &error);
    ASSERT_NE(value, nullptr) << c.value << ": " << (error != nullptr ? error->message : "");
    g_variant_ref_sink(value);
    EXPECT_EQ(ws::color_scheme_of(value), c.scheme) << c.value;
    g_variant_unref(value);
  }
  EXPECT_EQ(ws::color_scheme_of(nullptr), std::nullopt);
}

// A reply to a Read call, as the bus would deliver it, whose body `fill` writes.
struct read_reply {
  DBusMessage* message = nullptr;

  template <class Fill>
  explicit read_reply(Fill fill, bool as_error = false) {
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                                     "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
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
  read_reply(const read_reply&) = delete;
  read_reply& operator=(const read_reply&) = delete;
  ~read_reply() { dbus_message_unref(message); }
};

// Appends `value` inside `layers` variants.
void append_wrapped(DBusMessageIter* at, dbus_uint32_t value, int layers) {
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
    const read_reply reply([&c](DBusMessageIter* body) {
      if (c.layers >= 0) {
        append_wrapped(body, c.value, c.layers);
      } else {
        const char* text = "dark";
        dbus_message_iter_append_basic(body, DBUS_TYPE_STRING, &text);
      }
    });
    const auto scheme = ws::color_scheme_of_read_reply(reply.message);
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
  const read_reply refused([](DBusMessageIter*) {}, true);
  const auto scheme = ws::color_scheme_of_read_reply(refused.message);
  ASSERT_FALSE(scheme.has_value());
  EXPECT_EQ(scheme.error().message,
            "org.freedesktop.portal.Error.NotFound: Requested setting not found");
  const read_reply empty([](DBusMessageIter*) {});
  EXPECT_FALSE(ws::color_scheme_of_read_reply(empty.message).has_value());
  EXPECT_FALSE(ws::color_scheme_of_read_reply(nullptr).has_value());
}

}  // namespace
