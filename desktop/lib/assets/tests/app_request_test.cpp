/*
 * Checks how requests for the app's own scheme are answered: status, content type, headers and
 * body, measured against the fixture bundle and the fixture files on disk. A second part checks
 * which method and URI pairs make a request record. Two tables drive parameterised suites, while
 * separate tests change the origin, add extra headers or remove the root document. Where a whole
 * header list is compared, the order of the headers counts as well as their content.
 */
#include <gtest/gtest.h>

#include "orl/assets/app_request.hpp"

#include "fixture_support.hpp"

namespace orl::assets {
namespace {

using testing::as_text;
using testing::edited_bundle;
using testing::read_fixture;

// `type` is stated apart from `served` because the two need not agree: the missing script is
// answered with the bytes of index.html but typed text/javascript.
struct uri_case {
  const char* reason;
  std::string uri;
  std::string served;
  std::string type;
};

class app_request_test : public ::testing::TestWithParam<uri_case> {};

TEST_P(app_request_test, answers_200_with_type_and_origin) {
  const uri_case& c = GetParam();
  const app_scheme_settings settings{"https://localhost", {}};
  const app_response response = answer_app_request(fixture_bundle(), c.uri, settings);
  EXPECT_EQ(response.status, 200u) << c.reason;
  EXPECT_EQ(response.content_type, c.type) << c.reason;
  // Vector equality is ordered and exact, so with no extra headers in the settings the origin must
  // come first, the type second, and nothing may follow.
  const std::vector<header> expected{{"Access-Control-Allow-Origin", "https://localhost"},
                                     {"Content-Type", c.type}};
  EXPECT_EQ(response.headers, expected) << c.reason;
  // read_fixture gives an empty string for a file it cannot read, so a misspelt `served` shows up
  // here as a body mismatch rather than as a file error.
  EXPECT_EQ(as_text(response.body), read_fixture(c.served)) << c.reason;
}

INSTANTIATE_TEST_SUITE_P(
    uris, app_request_test,
    ::testing::Values(
        uri_case{"the origin with no path", "orlendis://localhost", "index.html", "text/html"},
        uri_case{"the root path", "orlendis://localhost/", "index.html", "text/html"},
        uri_case{"query and fragment are ignored", "orlendis://localhost/index.html?x=1#top",
                 "index.html", "text/html"},
        uri_case{"a query alone is cut", "orlendis://localhost/assets/index-Fx7Kq2Ab.js?v=2",
                 "assets/index-Fx7Kq2Ab.js", "text/javascript"},
        uri_case{"a fragment is cut before any path inside it", "orlendis://localhost#/data.json",
                 "index.html", "text/html"},
        uri_case{"a query holding a path is cut", "orlendis://localhost?/data.json", "index.html",
                 "text/html"},
        uri_case{"the stylesheet", "orlendis://localhost/assets/index-Qm3Zt9Lp.css",
                 "assets/index-Qm3Zt9Lp.css", "text/css"},
        uri_case{"a client route", "orlendis://localhost/company", "index.html", "text/html"},
        uri_case{"another host gets the root document", "orlendis://elsewhere/data.json",
                 "index.html", "text/html"},
        uri_case{"a host that only begins with localhost is another host",
                 "orlendis://localhost.example/data.json", "index.html", "text/html"},
        uri_case{"a port makes another authority", "orlendis://localhost:8080/data.json",
                 "index.html", "text/html"},
        uri_case{"another scheme gets the root document", "https://localhost/data.json",
                 "index.html", "text/html"},
        uri_case{"an empty URI", "", "index.html", "text/html"},
        uri_case{"the missing script keeps its requested type",
                 "orlendis://localhost/assets/missing.js", "index.html", "text/javascript"}));

TEST(app_request, every_answer_carries_the_window_origin_given) {
  for (const char* origin : {"https://localhost", "https://example.test:8443", "https://a.b"}) {
    const app_response ok =
        answer_app_request(fixture_bundle(), "orlendis://localhost/", {origin, {}});
    // These settings hold no extra headers, so the origin is at index 0; at() throws on an empty
    // list instead of reading past its end.
    EXPECT_EQ(ok.headers.at(0), (header{"Access-Control-Allow-Origin", origin}));
  }
}

TEST(app_request, missing_root_answers_500_plain_text_with_origin_and_no_extra_headers) {
  // The `true` removes the entry outright. Without /index.html the last fallback is gone, so a
  // client route such as /company has nothing left to serve.
  const edited_bundle rootless({{"/index.html", true}});
  const app_scheme_settings settings{"https://example.test:8443", {{"X-Extra", "1"}}};
  const app_response response =
      answer_app_request(rootless.get(), "orlendis://localhost/company?x#y", settings);
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.content_type, "text/plain");
  // X-Extra is in the settings but must not appear here: extra headers belong to successful
  // answers only.
  const std::vector<header> expected{{"Access-Control-Allow-Origin", "https://example.test:8443"},
                                     {"Content-Type", "text/plain"}};
  EXPECT_EQ(response.headers, expected);
  // The message holds the bare name: the query, the fragment and the leading slash of /company?x#y
  // are gone.
  EXPECT_EQ(as_text(response.body), "asset not found: company");
}

TEST(app_request, extra_headers_come_first_on_a_successful_answer) {
  const app_scheme_settings settings{"https://localhost", {{"X-Frame-Options", "DENY"}}};
  const app_response response =
      answer_app_request(fixture_bundle(), "orlendis://localhost/data.json", settings);
  const std::vector<header> expected{{"X-Frame-Options", "DENY"},
                                     {"Access-Control-Allow-Origin", "https://localhost"},
                                     {"Content-Type", "application/json"}};
  EXPECT_EQ(response.headers, expected);
}

}  // namespace
}  // namespace orl::assets

namespace orl::assets {
namespace {

struct record_case {
  const char* reason;
  std::string method;
  std::string uri;
  bool ok;
};

class request_record_test : public ::testing::TestWithParam<record_case> {};

TEST_P(request_record_test, accepts_what_the_engine_sends_and_refuses_broken_parts) {
  const record_case& c = GetParam();
  const auto record = make_app_request(c.method, c.uri);
  EXPECT_EQ(record.has_value(), c.ok) << c.reason;
  // EXPECT_EQ does not stop the test, so this guard keeps a refused record from being
  // dereferenced.
  if (record) {
    EXPECT_EQ(record->method, c.method);
    EXPECT_EQ(record->uri, c.uri);
  }
}

// Each refused row breaks a single part and keeps the other valid, so a failure points at one
// check. The bytes C3 BC are a well-formed UTF-8 letter, yet they are refused because they stand
// raw in the URI instead of percent-encoded.
INSTANTIATE_TEST_SUITE_P(
    records, request_record_test,
    ::testing::Values(
        record_case{"a plain GET", "GET", "orlendis://localhost/", true},
        record_case{"POST with a query and a fragment", "POST", "orlendis://localhost/x?y#z", true},
        record_case{"an extension method", "PROPFIND", "orlendis://localhost", true},
        record_case{"no method", "", "orlendis://localhost/", false},
        record_case{"a space in the method", "G ET", "orlendis://localhost/", false},
        record_case{"no scheme", "GET", "//localhost/", false},
        record_case{"a space in the URI", "GET", "orlendis://localhost/a b", false},
        record_case{"a raw non-ASCII byte in the URI", "GET", "orlendis://localhost/\xc3\xbc",
                    false},
        record_case{"a scheme starting with a digit", "GET", "1x://localhost/", false}));

}  // namespace
}  // namespace orl::assets
