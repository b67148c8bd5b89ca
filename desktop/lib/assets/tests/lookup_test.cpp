/*
 * Checks how a request path is turned into an asset, its body and its content type. A path is
 * tried as it stands, then with .html, then with /index.html, and last as the root document; the
 * tables and tests here follow that chain through hits, misses, damaged entries and total failure.
 * Bodies are compared with the fixture files on disk, and bundles rebuilt without some entries, or
 * with cut streams, force the later steps. The last suite tests content_type_of alone, with names
 * and bodies made up in the table.
 */
#include <gtest/gtest.h>

#include "orl/assets/lookup.hpp"

#include "fixture_support.hpp"

namespace orl::assets {
namespace {

using testing::as_text;
using testing::edited_bundle;
using testing::read_fixture;

// `path` is the raw request path, still percent-encoded and with its slashes. `type` is what that
// path should be typed as, which can differ from the type of the file in `served`.
struct lookup_case {
  const char* reason;
  std::string path;
  std::string served;  // fixture file whose bytes are the body
  std::string type;
};

class lookup_table_test : public ::testing::TestWithParam<lookup_case> {};

TEST_P(lookup_table_test, serves_the_first_fallback_that_exists) {
  const lookup_case& c = GetParam();
  const auto answer = lookup_asset(fixture_bundle(), c.path);
  // An ASSERT, since the lines below dereference the answer; on failure it prints the lookup's own
  // message beside the reason.
  ASSERT_TRUE(answer.has_value()) << c.reason << ": " << answer.error().message;
  EXPECT_EQ(as_text(answer->body), read_fixture(c.served)) << c.reason;
  EXPECT_EQ(answer->content_type, c.type) << c.reason;
  // No row expects a policy, so the optional must be empty for HTML pages and other files alike.
  EXPECT_FALSE(answer->content_security_policy.has_value()) << c.reason;
}

// As an example, /docs has no entry of its own and none as /docs.html, so the third try,
// /docs/index.html, answers; /company misses all three and ends at index.html. Because a miss
// still succeeds, many rows expect index.html, and the type column is what tells some of them
// apart: /assets/missing.js gets the HTML bytes under text/javascript.
INSTANTIATE_TEST_SUITE_P(
    fixture, lookup_table_test,
    ::testing::Values(
        lookup_case{"the root path", "/", "index.html", "text/html"},
        lookup_case{"no path at all", "", "index.html", "text/html"},
        lookup_case{"the document by its key", "/index.html", "index.html", "text/html"},
        lookup_case{"/index through the .html fallback, typed by signature", "/index", "index.html",
                    "text/html"},
        lookup_case{"the .html fallback of another page", "/about", "about.html", "text/html"},
        lookup_case{"a trailing slash is dropped before the key", "/about.html/", "about.html",
                    "text/html"},
        lookup_case{"a directory gets its own index.html", "/docs", "docs/index.html", "text/html"},
        lookup_case{"a directory with its slash", "/docs/", "docs/index.html", "text/html"},
        lookup_case{"a client route ends at the root document", "/company", "index.html",
                    "text/html"},
        lookup_case{"a nested client route", "/company/settings", "index.html", "text/html"},
        lookup_case{"the type follows the requested name, not the file served",
                    "/assets/missing.js", "index.html", "text/javascript"},
        lookup_case{"percent-encoded letters are decoded", "/%69ndex.html", "index.html",
                    "text/html"},
        lookup_case{"/assets/ loses its slash and has no entry", "/assets/", "index.html",
                    "text/html"},
        lookup_case{"only one leading slash is removed from the name", "//index.html", "index.html",
                    "text/html"},
        lookup_case{"the script module", "/assets/index-Fx7Kq2Ab.js", "assets/index-Fx7Kq2Ab.js",
                    "text/javascript"},
        lookup_case{"the stylesheet", "/assets/index-Qm3Zt9Lp.css", "assets/index-Qm3Zt9Lp.css",
                    "text/css"},
        lookup_case{"JSON by extension", "/data.json", "data.json", "application/json"},
        lookup_case{"the extension is compared in lower case", "/SHOUT.HTML", "SHOUT.HTML",
                    "text/html"},
        lookup_case{"keys are case-sensitive", "/shout.html", "index.html", "text/html"},
        lookup_case{"a UTF-8 name, percent-encoded", "/%C3%BCn%C3%AF.txt", "ünï.txt", "text/plain"},
        lookup_case{"an invalid UTF-8 byte becomes U+FFFD and misses", "/%FFndex.html",
                    "index.html", "text/html"},
        lookup_case{"no extension: a PNG by its signature", "/images/logo", "images/logo",
                    "image/png"},
        lookup_case{"ico with an icon signature", "/favicon.ico", "favicon.ico",
                    "image/vnd.microsoft.icon"},
        lookup_case{"ico without a signature falls back by extension", "/plain.ico", "plain.ico",
                    "image/vnd.microsoft.icon"},
        lookup_case{"a text/plain signature is ignored: bin", "/notes.bin", "notes.bin",
                    "application/octet-stream"},
        lookup_case{"bin without a signature", "/archive.bin", "archive.bin",
                    "application/octet-stream"}));

TEST(lookup, html_bodies_are_re_encoded_as_utf8) {
  const auto answer = lookup_asset(fixture_bundle(), "/latin.html");
  ASSERT_TRUE(answer.has_value());
  std::string expected = read_fixture("latin.html");
  const auto bad = expected.find("\xff\xfe");
  // Stops the test if the fixture lacks the two bytes, because replace() at npos would throw.
  ASSERT_NE(bad, std::string::npos);
  // FF and FE can never occur in UTF-8, so each becomes its own U+FFFD (EF BF BD) and two bytes
  // grow to six. Only this first pair is patched, so the fixture must hold no other ill-formed
  // bytes.
  expected.replace(bad, 2, "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(as_text(answer->body), expected);
  EXPECT_EQ(answer->content_type, "text/html");
}

// The counterpart of the HTML test: text repair must not touch other types, or any ill-formed byte
// in binary data would be replaced and the file spoilt.
TEST(lookup, other_bodies_are_sent_byte_for_byte) {
  const auto answer = lookup_asset(fixture_bundle(), "/images/noise");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(as_text(answer->body), read_fixture("images/noise"));
}

TEST(lookup, records_a_debug_diagnostic_before_each_fallback_and_an_error_at_the_end) {
  std::vector<std::pair<diagnostic_level, std::string>> seen;
  // The sink appends to `seen` by reference, so records pile up over successive lookups until the
  // vector is cleared.
  const diagnostic_sink sink = [&](diagnostic_level level, const std::string& text) {
    seen.emplace_back(level, text);
  };
  ASSERT_TRUE(lookup_asset(fixture_bundle(), "/index.html", sink).has_value());
  EXPECT_TRUE(seen.empty()) << "an asset found at once records nothing";

  ASSERT_TRUE(lookup_asset(fixture_bundle(), "/company", sink).has_value());
  // One record for each step to a further candidate: /company.html, /company/index.html and
  // /index.html. It is an ASSERT because seen[0] to seen[2] are read below.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [level, text] : seen) {
    EXPECT_EQ(level, diagnostic_level::debug);
    EXPECT_NE(text.find("company"), std::string::npos) << text;
  }
  EXPECT_NE(seen[0].second.find("/company.html"), std::string::npos) << seen[0].second;
  EXPECT_NE(seen[1].second.find("/company/index.html"), std::string::npos) << seen[1].second;
  EXPECT_NE(seen[2].second.find("/index.html"), std::string::npos) << seen[2].second;

  // Drops the three records of the previous lookup, which would otherwise be counted in the size
  // check below.
  seen.clear();
  const edited_bundle rootless({{"/index.html", true}});
  EXPECT_FALSE(lookup_asset(rootless.get(), "/company", sink).has_value());
  // The same three debug records as before, then one error once the root document has missed too.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back().first, diagnostic_level::error);
  EXPECT_EQ(seen.back().second, "asset not found: company");
}

TEST(lookup, a_damaged_stream_falls_through_to_the_next_fallback) {
  // `false` keeps the entry but cuts its stream to half, so the key is still found and the failure
  // comes only when the body is read. That differs from a removed entry, whose key is not in the
  // table at all.
  const edited_bundle damaged({{"/about.html", false}, {"/docs/index.html", false}});
  struct row {
    const char* reason;
    const char* path;
    const char* served;
  };
  // For /about the name has no entry, /about.html is damaged and /about/index.html does not exist,
  // so the root document answers. The last row shows that damage to some entries leaves the others
  // usable.
  for (const row& r : {row{"the name itself is damaged", "/about.html", "index.html"},
                       row{"the .html fallback is damaged", "/about", "index.html"},
                       row{"the /index.html fallback is damaged", "/docs", "index.html"},
                       row{"an intact entry still serves", "/data.json", "data.json"}}) {
    const auto answer = lookup_asset(damaged.get(), r.path);
    ASSERT_TRUE(answer.has_value()) << r.reason;
    EXPECT_EQ(as_text(answer->body), read_fixture(r.served)) << r.reason;
  }
}

TEST(lookup, fails_with_the_name_when_the_root_document_is_missing_or_damaged) {
  const edited_bundle missing({{"/index.html", true}});
  const edited_bundle damaged({{"/index.html", false}});
  struct row {
    const char* path;
    const char* message;
  };
  // The loop goes over pointers so that neither bundle is copied; the two edited_bundle objects
  // own the keys and data and outlive it.
  for (const bundle* b : {&missing.get(), &damaged.get()}) {
    // The message carries the name after decoding and slash removal, and an empty name is reported
    // as index.html. In /%FFndex%C3 the FF is never valid and the C3 lacks its second byte, so
    // each turns into one U+FFFD. In /a%2F/ only the literal slash at the end is dropped; the
    // encoded one survives as the slash in a/.
    for (const row& r :
         {row{"/", "asset not found: index.html"}, row{"", "asset not found: index.html"},
          row{"/company", "asset not found: company"},
          row{"/assets/missing.js", "asset not found: assets/missing.js"},
          row{"/%69ndex", "asset not found: index"},
          row{"/%FFndex%C3", "asset not found: \xef\xbf\xbdndex\xef\xbf\xbd"},
          row{"/a%2F/", "asset not found: a/"}}) {
      const auto answer = lookup_asset(*b, r.path);
      ASSERT_FALSE(answer.has_value()) << r.path;
      EXPECT_EQ(answer.error().message, r.message);
    }
    // Files other than the root still serve.
    EXPECT_TRUE(lookup_asset(*b, "/about").has_value());
  }
}

// `body` holds raw bytes rather than a file name; a short signature is enough, as only the start
// of a format is needed to recognise it.
struct type_case {
  const char* reason;
  std::string name;
  std::string body;
  std::string type;
};

class content_type_test : public ::testing::TestWithParam<type_case> {};

TEST_P(content_type_test, decides_by_extension_then_signature_then_fallback) {
  const type_case& c = GetParam();
  const bytes body(c.body.begin(), c.body.end());
  EXPECT_EQ(content_type_of(c.name, body), c.type) << c.reason;
}

// The eight-byte PNG signature. The escape \x89 ends at the P, which is not a hex digit, so the
// letters after it stay literal.
const std::string png = "\x89PNG\r\n\x1a\n";
const std::string html = "<!doctype html><p>";

// Extensions such as css, csv, html and js decide at once, whatever the body holds: a.csv with PNG
// bytes stays text/csv. For ico, mp4, rtf and bin a signature goes first and the extension is only
// the fallback, so a.ico is image/png with PNG bytes but an icon type with "xx". A text/plain
// signature (here the byte order mark EF BB BF) is ignored, leaving a.bin as octet-stream and
// a.xyz at the final default, text/html.
INSTANTIATE_TEST_SUITE_P(
    rules, content_type_test,
    ::testing::Values(
        type_case{"css", "a.css", html, "text/css"}, type_case{"less", "a.less", "", "text/css"},
        type_case{"sass", "a.sass", "", "text/css"}, type_case{"styl", "a.styl", "", "text/css"},
        type_case{"csv", "a.csv", png, "text/csv"},
        type_case{"html beats a PNG body", "a.html", png, "text/html"},
        type_case{"js", "a/b.js", html, "text/javascript"},
        type_case{"mjs", "a.mjs", "", "text/javascript"},
        type_case{"json", "a.json", "", "application/json"},
        type_case{"jsonld", "a.jsonld", "", "application/ld+json"},
        type_case{"svg", "a.svg", "", "image/svg+xml"},
        type_case{"txt", "a.txt", html, "text/plain"},
        type_case{"upper-case extension", "A.CSS", "", "text/css"},
        type_case{"only the text after the last dot counts", "a.css.map", "", "text/html"},
        type_case{"a dot in a folder name, none in the file", "v1.2/app", "", "text/html"},
        type_case{"no extension, HTML body", "company", html, "text/html"},
        type_case{"no extension, PNG body", "logo", png, "image/png"},
        type_case{"unknown extension, PDF body", "a.dat", "%PDF-1.4", "application/pdf"},
        type_case{"ico, no signature", "a.ico", "xx", "image/vnd.microsoft.icon"},
        type_case{"ico with a PNG inside is a PNG", "a.ico", png, "image/png"},
        type_case{"mp4, no signature", "a.mp4", "xx", "video/mp4"},
        type_case{"rtf, no signature", "a.rtf", "xx", "application/rtf"},
        type_case{"bin, no signature", "a.bin", "xx", "application/octet-stream"},
        type_case{"bin with a text/plain signature", "a.bin", "\xef\xbb\xbfx",
                  "application/octet-stream"},
        type_case{"unknown extension with a text/plain signature", "a.xyz", "\xef\xbb\xbfx",
                  "text/html"},
        type_case{"empty name and body", "", "", "text/html"},
        type_case{"a name ending in a dot", "a.", "", "text/html"}));

}  // namespace
}  // namespace orl::assets
