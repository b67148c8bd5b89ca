// Fuzzes the app scheme's lookup path over the fixture bundle. The first byte picks the entry
// point: a request path, a whole URI, or a stored stream for the Brotli decoder; the rest is the
// input.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "orl/assets/app_request.hpp"
#include "orl/assets/bundle.hpp"
#include "orl/assets/lookup.hpp"
#include "orl/url/text.hpp"

namespace orl::assets {
const bundle& fixture_bundle();
}  // namespace orl::assets

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_type(std::string_view type) {
  check(!type.empty());
  check(type.find(';') == std::string_view::npos);
}

// Every body an answer may carry: each entry decoded, documents as re-encoded text.
const std::set<orl::assets::bytes>& servable_bodies() {
  static const std::set<orl::assets::bytes> bodies = [] {
    std::set<orl::assets::bytes> out;
    for (const auto& e : orl::assets::fixture_bundle().entries()) {
      auto body = *orl::assets::fixture_bundle().get(e.key);
      if (e.key.ends_with(".html")) {
        const std::string text = orl::url::repair_utf8(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        body.assign(text.begin(), text.end());
      }
      out.insert(std::move(body));
    }
    return out;
  }();
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orl::assets;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      // The fixture has its root document, so every path is answered.
      const auto answer = lookup_asset(fixture_bundle(), input);
      check(answer.has_value());
      check_type(answer->content_type);
      check(servable_bodies().count(answer->body) == 1);
      const std::string decoded = orl::url::percent_decode_utf8(input);
      check(orl::url::is_valid_utf8(decoded));
      break;
    }
    case 1: {
      const app_response response =
          answer_app_request(fixture_bundle(), input, {"https://localhost", {}});
      check(response.status == 200);
      check(response.headers.size() == 2);
      check(response.headers[0] == header{"Access-Control-Allow-Origin", "https://localhost"});
      check(response.headers[1] == header{"Content-Type", response.content_type});
      check_type(response.content_type);
      check(servable_bodies().count(response.body) == 1);
      (void)make_app_request("GET", input);
      break;
    }
    default: {
      const auto decoded = decode_brotli(std::span<const std::uint8_t>(data + 1, size - 1));
      (void)decoded;
      break;
    }
  }
  return 0;
}
