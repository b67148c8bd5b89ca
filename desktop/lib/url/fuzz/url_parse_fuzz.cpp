// Parses arbitrary bytes with and without base URLs and checks the URL Standard's idempotence:
// re-parsing a URL's href gives the same href and the same origin. Also checks that the getters
// put back together give the href, which catches offset mistakes in the one-buffer record.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orl/url/url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

std::string reassemble(const orl::url::url& u) {
  std::string out(u.protocol());
  if (const auto h = u.host_record()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) {
        out += ':';
        out += u.password();
      }
      out += '@';
    }
    out += u.host();
  } else if (!u.has_opaque_path() && u.pathname().substr(0, 2) == "//") {
    out += "/.";
  }
  out += u.pathname();
  if (const auto q = u.query()) {
    out += '?';
    out += *q;
  }
  if (const auto f = u.fragment()) {
    out += '#';
    out += *f;
  }
  return out;
}

void check(const orl::result<orl::url::url>& parsed) {
  if (!parsed) {
    if (parsed.error().message.empty()) fail("failure without a message", "", "");
    return;
  }
  const orl::url::url& u = *parsed;
  const std::string rebuilt = reassemble(u);
  if (rebuilt != u.href()) fail("getters do not reassemble the href", u.href(), rebuilt);
  const auto again = orl::url::parse(u.href());
  if (!again) fail("href does not parse again", u.href(), again.error().message);
  if (again->href() != u.href()) fail("href is not idempotent", u.href(), again->href());
  const std::string origin = u.origin_serialized();
  if (again->origin_serialized() != origin) {
    fail("origin changed on re-parsing", origin, again->origin_serialized());
  }
}

const orl::url::url& base_at(std::size_t i) {
  // Immutable after first use.
  static const orl::url::url bases[] = {
      *orl::url::parse("https://user:pass@example.test:8443/dir/page?q=1#frag"),
      *orl::url::parse("file:///C:/dir/file"),
      *orl::url::parse("sc://host/a/b?c"),
      *orl::url::parse("data:text/plain,opaque"),
  };
  return bases[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(orl::url::parse(input));
  for (std::size_t i = 0; i < 4; ++i)
    check(orl::url::parse(input, &base_at(i)));
  // "base NUL input": lets the fuzzer choose the base too.
  const std::size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    const auto base = orl::url::parse(input.substr(0, nul));
    if (base) check(orl::url::parse(input.substr(nul + 1), &*base));
  }
  return 0;
}
