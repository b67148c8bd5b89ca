/*
 * Maps a request path to a body and a content type. lookup_asset reduces the path to a name, tries
 * up to four bundle keys built from it and stops at the first that yields bytes. content_type_of
 * then judges by the requested name and those bytes, not by the key that matched. Fallbacks and
 * failure are reported through the caller's sink.
 */
#include "orl/assets/lookup.hpp"

#include <array>
#include <utility>

#include "orl/sniff/sniff.hpp"
#include "orl/url/text.hpp"

namespace orl::assets {

namespace {

// A name that still starts with a slash, as "//a.js" does after lookup_asset strips one, gets no
// second.
std::string key_of(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string key;
  key.reserve(name.size() + 1);
  key += '/';
  key += name;
  return key;
}

void record(const diagnostic_sink& diagnostics, diagnostic_level level, const std::string& text) {
  // Calling an empty std::function would throw, hence the test.
  if (diagnostics) diagnostics(level, text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view content_type_of(std::string_view name, std::span<const std::uint8_t> body) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name counts as the extension, so "css" gives text/css; "a.min.JS"
  // gives "js".
  const std::string extension =
      ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> by_extension{{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& [ext, type] : by_extension) {
    if (ext == extension) return type;
  }

  // A text/plain guess is passed over, so plain text under an unknown extension ends as text/html.
  if (const auto sniffed = orl::sniff::content_type(body); sniffed && *sniffed != "text/plain") {
    return *sniffed;
  }
  if (extension == "bin") return "application/octet-stream";
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "mp4") return "video/mp4";
  if (extension == "rtf") return "application/rtf";
  return "text/html";
}

result<asset_answer> lookup_asset(const bundle& assets, std::string_view path,
                                  const diagnostic_sink& diagnostics) {
  // Only one slash goes, before decoding: "/docs/" leads to "docs", and "/" becomes empty, which
  // selects index.html.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = orl::url::percent_decode_utf8(path);
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }

  const std::array<std::pair<std::string, const char*>, 4> tries{{
      {key_of(name), nullptr},
      {key_of(name + ".html"), "the name with \".html\""},
      {key_of(name + "/index.html"), "the name with \"/index.html\""},
      {"/index.html", "the root document"},
  }};
  for (const auto& [key, fallback] : tries) {
    if (fallback != nullptr) {
      record(diagnostics, diagnostic_level::debug,
             "asset " + name + " not found, trying " + fallback + " (" + key + ")");
    }
    // An entry that exists but does not decode counts as missing, so the next key is tried.
    auto body = assets.get(key);
    if (!body) continue;
    if (key.ends_with(".html")) {
      // Documents are text: re-encoded as UTF-8 so that a damaged byte cannot reach the engine.
      std::string text = orl::url::repair_utf8(
          std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
      body->assign(text.begin(), text.end());
    }
    asset_answer answer;
    // Must come before the body is moved out, since the signature check reads it.
    answer.content_type = std::string(content_type_of(name, *body));
    answer.body = std::move(*body);
    return answer;
  }
  std::string message = "asset not found: " + name;
  record(diagnostics, diagnostic_level::error, message);
  return fail(error_kind::invalid_input, std::move(message));
}

}  // namespace orl::assets
