#include "orl/page_bridge/protocol.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace orl::page_bridge {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

orl::result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) {
      return orl::fail(orl::error_kind::parse, "truncated percent escape in the command name");
    }
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) {
      return orl::fail(orl::error_kind::parse, "invalid percent escape in the command name");
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

orl::result<void> check_command(std::string_view command) {
  if (command.empty()) return orl::fail(orl::error_kind::invalid_input, "empty command name");
  for (const char c : command) {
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
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0xf]);
  }
  return key;
}

bool key_matches(std::string_view given, std::string_view expected) noexcept {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (given[i] ^ expected[i]));
  }
  return diff == 0;
}

orl::result<request> parse_scheme_request(std::string_view uri, std::optional<std::string_view> key,
                                          std::string_view body) {
  constexpr std::string_view prefix = "orlendis-bridge://localhost/";
  if (!uri.starts_with(prefix)) {
    return orl::fail(orl::error_kind::parse, "not a bridge URI");
  }
  std::string_view path = uri.substr(prefix.size());
  // The engine may append a query or fragment; neither is part of the command.
  path = path.substr(0, path.find_first_of("?#"));
  auto command = percent_decode(path);
  if (!command) return orl::unexpected(command.error());
  if (auto ok = check_command(*command); !ok) return orl::unexpected(ok.error());
  return request{std::move(*command), std::string(key.value_or("")), std::string(body)};
}

orl::result<request> parse_channel_message(std::string_view json) {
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
    out.payload = payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    out.payload = "null";
  }
  return out;
}

}  // namespace orl::page_bridge
