#pragma once
// The page bridge's wire format, shared by its two transports (the bridge scheme and the native
// message channel). Pure: no GTK, no engine.

#include <optional>
#include <string>
#include <string_view>

#include "orl/base/result.hpp"

namespace orl::page_bridge {

inline constexpr std::string_view scheme = "orlendis-bridge";
inline constexpr std::string_view host = "localhost";
// Name of the native message channel (a script-message handler with replies).
inline constexpr std::string_view channel_name = "orlendisBridge";
inline constexpr std::string_view key_header = "Orlendis-Invoke-Key";
inline constexpr std::string_view method_not_allowed_text = "only POST and OPTIONS are allowed";
// The one standard-error line for a request with a wrong key; it names neither key.
inline constexpr std::string_view key_mismatch_line =
    "orlendis: a bridge request was dropped: the invocation key did not match";

// One command request from a page, either transport.
struct request {
  std::string command;  // the full command name, e.g. "plugin:window|close"
  std::string key;      // the invocation key the page sent
  std::string payload;  // the arguments as JSON text; never interpreted here
};

enum class method { post, options, other };

// Classifies an HTTP method name (exact, case-sensitive as HTTP methods are).
method classify_method(std::string_view name) noexcept;

// 32 bytes of the operating system's random source as 64 lowercase hex digits.
orl::result<std::string> draw_invocation_key();

// Compares keys in time independent of where they differ.
bool key_matches(std::string_view given, std::string_view expected) noexcept;

// A POST on the bridge scheme: "orlendis-bridge://localhost/" + percent-encoded command name, the
// key in `key_header`, the JSON arguments as body. A missing key parses as an empty key.
orl::result<request> parse_scheme_request(std::string_view uri, std::optional<std::string_view> key,
                                          std::string_view body);

// A message on the native channel: a JSON object {"command": string, "key": string, "payload":
// any}.
orl::result<request> parse_channel_message(std::string_view json);

}  // namespace orl::page_bridge
