/*
 * Draws and compares invocation keys, and turns a request from either transport into the same
 * struct. Each parser checks the shape of its input, then puts the command through one shared
 * check, so both accept the same names. The key is only copied into the result; comparing it is
 * left to key_matches.
 */
#include "orl/page_bridge/protocol.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "orl/url/text.hpp"
#include "orl/url/url.hpp"

namespace orl::page_bridge {

namespace {

orl::result<void> check_command(std::string_view command) {
  if (command.empty()) return orl::fail(orl::error_kind::invalid_input, "empty command name");
  for (const char c : command) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return orl::fail(orl::error_kind::invalid_input, "control character in the command name");
    }
  }
  return {};
}

}  // namespace

method classify_method(std::string_view name) noexcept {
  if (name == "POST") return method::post;
  if (name == "OPTIONS") return method::options;
  return method::other;
}

orl::result<std::string> draw_invocation_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The call may return fewer bytes than asked for, so each round continues at the first
    // unfilled byte; a signal merely repeats the round.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return orl::fail(orl::error_kind::system,
                       std::string("cannot read the random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    // The high half goes first: 0xa7 becomes "a7".
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0xf]);
  }
  return key;
}

bool key_matches(std::string_view given, std::string_view expected) noexcept {
  // Equal lengths are also what keeps the loop's index inside both views.
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Gathers differing bits without leaving early, so the loop's length does not show where the
    // first difference is.
    diff = static_cast<unsigned char>(diff | (given[i] ^ expected[i]));
  }
  return diff == 0;
}

orl::result<request> parse_scheme_request(std::string_view uri, std::optional<std::string_view> key,
                                          std::string_view body) {
  const auto parsed = orl::url::parse(uri);
  // The one authority is the bare host: no credentials, no port. A query or fragment the engine
  // may append is not part of the command.
  if (!parsed || parsed->scheme() != scheme || parsed->hostname() != host ||
      parsed->port().has_value() || !parsed->username().empty() || !parsed->password().empty() ||
      !parsed->pathname().starts_with('/')) {
    return orl::fail(orl::error_kind::parse, "not a bridge URI");
  }
  // Decoding follows the URI split, so escaped delimiters stay in the name:
  // "plugin%3Awindow%7Cclose" gives "plugin:window|close". The check above guarantees the slash
  // that substr(1) drops.
  auto command = orl::url::percent_decode_strict(parsed->pathname().substr(1));
  if (!command) {
    return orl::fail(command.error().kind, command.error().message + " in the command name");
  }
  // Must run on the decoded text, where "%0A" has become a real newline.
  if (auto ok = check_command(*command); !ok) return orl::unexpected(ok.error());
  return request{std::move(*command), std::string(key.value_or("")), std::string(body)};
}

orl::result<request> parse_channel_message(std::string_view json) {
  // With exceptions off, malformed text yields a discarded value, which the next line tests.
  const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return orl::fail(orl::error_kind::parse, "a bridge message is a JSON object");
  }
  const auto command = doc.find("command");
  if (command == doc.end() || !command->is_string()) {
    return orl::fail(orl::error_kind::parse, "a bridge message names its command as a string");
  }
  request out;
  out.command = command->get<std::string>();
  if (auto ok = check_command(out.command); !ok) return orl::unexpected(ok.error());
  if (const auto key = doc.find("key"); key != doc.end() && key->is_string()) {
    out.key = key->get<std::string>();
  }
  if (const auto payload = doc.find("payload"); payload != doc.end()) {
    // Written compactly on one line; the replace handler substitutes invalid UTF-8 where the
    // default one would throw.
    out.payload = payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    // Keeps the payload valid JSON text when the member is absent.
    out.payload = "null";
  }
  return out;
}

}  // namespace orl::page_bridge
