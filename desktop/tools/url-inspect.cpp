// url-inspect: shows how the shell's URL parser reads URLs, one JSON object per line.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orl/url/idna.hpp"
#include "orl/url/url.hpp"

namespace {

using json = nlohmann::ordered_json;

// The status for a bad command line only: a URL that fails to parse is still an answered line and
// leaves the exit status at 0.
constexpr int usage_status = 2;

constexpr std::string_view usage_text =
    "usage: url-inspect [--base BASE] URL...\n"
    "       url-inspect --jsonl\n"
    "       url-inspect --version-info\n"
    "       url-inspect --help\n"
    "\n"
    "Parses each URL (against BASE when given) by the WHATWG URL Standard and prints one JSON\n"
    "object per URL and line:\n"
    "  {\"input\":...,\"href\":...,\"origin\":...,\"protocol\":...,\"username\":...,\n"
    "   \"password\":...,\"host\":...,\"hostname\":...,\"port\":...,\"pathname\":...,\n"
    "   \"search\":...,\"hash\":...}\n"
    "or, when parsing fails (the URL's or the base's), {\"input\":...,\"failure\":\"message\"}.\n"
    "\n"
    "--jsonl reads JSON lines {\"input\": \"...\", \"base\": \"...\" or null} on standard input "
    "and\n"
    "answers each line in order (blank lines are skipped); a line that is no such object is\n"
    "answered with a failure.\n"
    "--version-info prints {\"unicode_version\":...}: the Unicode version of the tables\n"
    "international domain names are mapped and normalized with (UTS #46).\n"
    "Bytes that are not UTF-8 are shown as U+FFFD. Exit status: 0 when every line was\n"
    "answered, 2 on a usage error.\n";

std::string dump(const json& value) {
  // Replacing invalid UTF-8 keeps every output line valid JSON whatever the input bytes were.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Builds the output object for one URL. The ordered JSON type keeps keys as inserted, so the
// assignments below fix the key order, and "input" is set first so that a failure carries it too.
json describe(std::string_view input, const std::optional<std::string>& base) {
  json out;
  out["input"] = std::string(input);
  // Declared outside the block because the parse below takes a pointer to it, so it must still be
  // alive then.
  std::optional<orl::url::url> base_url;
  if (base) {
    // The base is parsed again for each URL, so a bad base gives one failure object per input
    // instead of ending the run.
    auto parsed_base = orl::url::parse(*base);
    if (!parsed_base) {
      out["failure"] = parsed_base.error().message;
      return out;
    }
    base_url = std::move(*parsed_base);
  }
  // A null pointer means no base. An empty base string is still a base: it fills the optional and
  // goes through the parser above.
  const auto u = orl::url::parse(input, base_url ? &*base_url : nullptr);
  if (!u) {
    out["failure"] = u.error().message;
    return out;
  }
  out["href"] = u->href();
  out["origin"] = u->origin_serialized();
  out["protocol"] = std::string(u->protocol());
  out["username"] = std::string(u->username());
  out["password"] = std::string(u->password());
  out["host"] = std::string(u->host());
  out["hostname"] = std::string(u->hostname());
  out["port"] = std::string(u->port_string());
  out["pathname"] = std::string(u->pathname());
  out["search"] = std::string(u->search());
  out["hash"] = std::string(u->hash());
  return out;
}

// Answers one request line of --jsonl.
json answer_line(const std::string& line) {
  // With exceptions switched off, malformed text yields a discarded value, which is not an object
  // and so fails the check below.
  const json request = json::parse(line, nullptr, false);
  // The order of these tests matters: indexing a const object with a missing key is undefined, so
  // contains() must come before each lookup.
  const bool well_formed =
      request.is_object() && request.contains("input") && request["input"].is_string() &&
      (!request.contains("base") || request["base"].is_null() || request["base"].is_string());
  if (!well_formed) {
    json out;
    // Null, because a malformed line may hold no input string to echo.
    out["input"] = nullptr;
    out["failure"] = "invalid request line";
    return out;
  }
  std::optional<std::string> base;
  // A missing base and a null one both leave the optional empty, so the URL is parsed on its own.
  if (request.contains("base") && request["base"].is_string()) {
    base = request["base"].get<std::string>();
  }
  return describe(request["input"].get<std::string>(), base);
}

// Writes to standard error, so standard output carries no usage text that a reader of JSON lines
// would trip over.
int usage_error(std::string_view why) {
  std::cerr << "url-inspect: " << why << "\n" << usage_text;
  return usage_status;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> base;
  bool jsonl = false;
  std::vector<std::string_view> inputs;
  // Set by "--"; from then on arguments that begin with a dash are taken as URLs.
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The empty test comes before arg[0] is read. An empty argument and a lone "-" also count as
    // URLs.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      inputs.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << usage_text;
      return 0;
    } else if (arg == "--version-info") {
      if (argc != 2) return usage_error("--version-info takes no other argument");
      json info;
      info["unicode_version"] = std::string(orl::url::unicode_version());
      std::cout << dump(info) << '\n';
      return 0;
    } else if (arg == "--jsonl") {
      jsonl = true;
    } else if (arg == "--base") {
      if (i + 1 >= argc) return usage_error("--base needs a value");
      // Takes the next argument whatever it looks like: "--base --jsonl" makes "--jsonl" the base.
      // When the option is repeated, the last value wins.
      base = argv[++i];
    } else if (arg.substr(0, 7) == "--base=") {
      base = std::string(arg.substr(7));
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }
  // Checked after the loop, so the conflict is found in whichever order the arguments came.
  if (jsonl && (!inputs.empty() || base)) {
    return usage_error("--jsonl takes its URLs from standard input only");
  }
  if (!jsonl && inputs.empty()) return usage_error("no URL given");

  if (jsonl) {
    std::string line;
    while (std::getline(std::cin, line)) {
      // getline removes only the newline, so a line ending in CRLF still has its carriage return.
      // Dropping it first lets an otherwise empty line count as blank below.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      // Flushing per line lets a program at the other end of a pipe read each answer before it
      // sends its next request.
      std::cout << dump(answer_line(line)) << '\n' << std::flush;
    }
    return 0;
  }
  for (const auto input : inputs)
    std::cout << dump(describe(input, base)) << '\n';
  std::cout.flush();
  return 0;
}
