// Fuzzes the app scheme's lookup path over the fixture bundle. The first byte picks the entry
// point: a request path, a whole URI, or a stored stream for the Brotli decoder; the rest is the
// input.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <orl/assets/app_request.hpp>
#include <orl/assets/bundle.hpp>
#include <orl/assets/lookup.hpp>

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
      const std::string decoded = percent_decode_utf8(input);
      check(sanitize_utf8(decoded) == decoded);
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
      (void)make_app_request("GET", input, {});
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
