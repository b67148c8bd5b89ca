/*
 * Checks a navigation guard that is built from the origin of a public URL and then called with a
 * target URL to say whether that target is allowed. Most cases are table rows: one parameterised
 * test parses both URLs of a row, asks the guard and compares its answer with the expected one.
 * The rows are grouped by what they vary: the parts of an origin, default ports and opaque
 * origins, and the ways to write a host. A separate test checks that the guard does not depend on
 * the lifetime of the URL its origin came from.
 */
#include "navigation_guard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Throws on a public URL that does not parse, because the ASSERT macros work only in functions
// that return void. A typing error in a row thus fails that test instead of passing as a refusal.
orl::shell::navigation_guard guard_for(const std::string& public_url) {
  auto url = orl::url::parse(public_url);
  if (!url) throw std::runtime_error("bad public URL in test: " + public_url);
  return orl::shell::navigation_guard(url->get_origin());
}

struct guard_case {
  std::string public_url;
  std::string target;
  bool allowed;
  const char* reason;
};

// The fixture is empty and serves to carry the parameter type. Each group below instantiates it
// under its own prefix, so a failure names its row:
// port_8443/navigation_guard_table.decides_by_origin/2 is the third row of that group, counted
// from 0.
class navigation_guard_table : public testing::TestWithParam<guard_case> {};

TEST_P(navigation_guard_table, decides_by_origin) {
  const guard_case& c = GetParam();
  const auto guard = guard_for(c.public_url);
  auto target = orl::url::parse(c.target);
  // Stops here when the target does not parse, since it is dereferenced next. The refused rows
  // therefore test the guard's decision and not a parse failure.
  ASSERT_TRUE(target.has_value()) << c.target << ": " << target.error().message;
  EXPECT_EQ(guard(*target), c.allowed) << c.reason;
  // Pure: the same question gets the same answer.
  EXPECT_EQ(guard(*target), c.allowed) << c.reason << " (second call)";
}

// Names for the bool in the rows, so that the expected answer can be read without looking up the
// field order of guard_case.
constexpr bool allow = true;
constexpr bool refuse = false;

// Most refused rows change a single part of the origin, so a guard that skipped that part would
// fail on a known row. The http and wss rows, for instance, keep host and port and differ in the
// scheme alone.
INSTANTIATE_TEST_SUITE_P(
    port_8443, navigation_guard_table,
    testing::Values(guard_case{"https://example.test:8443/", "https://example.test:8443/login",
                               allow, "same scheme, host and port"},
                    guard_case{"https://example.test:8443/", "https://EXAMPLE.test:8443/a?b#c",
                               allow, "host case, query and fragment do not matter"},
                    guard_case{"https://example.test:8443/", "https://example.test/", refuse,
                               "port 443 differs from 8443"},
                    guard_case{"https://example.test:8443/", "http://example.test:8443/", refuse,
                               "scheme differs"},
                    guard_case{"https://example.test:8443/", "wss://example.test:8443/", refuse,
                               "a secure scheme with the same port is still another scheme"},
                    guard_case{"https://example.test:8443/", "https://other.test:8443/", refuse,
                               "another host"},
                    guard_case{"https://example.test:8443/", "https://sub.example.test:8443/",
                               refuse, "a subdomain is another host"},
                    guard_case{"https://example.test:8443/", "https://example.test.:8443/", refuse,
                               "a trailing dot gives another host as parsed"}));

// The public URL names no port here, so it stands for 443, the default of https, and a target with
// :443 written out is the same origin. An opaque origin equals no origin made of scheme, host and
// port, which is why the data:, about:, file: and javascript: rows are refused.
INSTANTIATE_TEST_SUITE_P(
    default_port, navigation_guard_table,
    testing::Values(
        guard_case{"https://example.test", "https://example.test:443/settings", allow,
                   "the default port is filled in on both sides"},
        guard_case{"https://example.test", "https://admin:pw@example.test/", allow,
                   "credentials are no part of the origin"},
        guard_case{"https://example.test", "blob:https://example.test/5a1c-22", allow,
                   "a blob URL takes the origin of its inner URL"},
        guard_case{"https://example.test", "blob:https://other.test/5a1c-22", refuse,
                   "a blob URL of another origin"},
        guard_case{"https://example.test", "blob:https://example.test:8443/5a1c", refuse,
                   "a blob URL of another port"},
        guard_case{"https://example.test", "blob:data:text/html,hi", refuse,
                   "a blob URL whose inner URL has no tuple origin"},
        guard_case{"https://example.test", "data:text/html,<p>hi</p>", refuse,
                   "data: is an opaque origin"},
        guard_case{"https://example.test", "about:blank", refuse, "about: is opaque"},
        guard_case{"https://example.test", "file:///etc/passwd", refuse, "file: is opaque"},
        guard_case{"https://example.test", "javascript:alert(1)", refuse, "javascript: is opaque"},
        guard_case{"https://example.test", "orlendis://localhost/index.html", refuse,
                   "the app scheme is not the public origin"}));

INSTANTIATE_TEST_SUITE_P(
    host_kinds, navigation_guard_table,
    testing::Values(guard_case{"https://127.0.0.1", "https://localhost/", refuse,
                               "hosts are compared as parsed, never resolved"},
                    guard_case{"https://localhost", "https://127.0.0.1/", refuse,
                               "a domain never equals an address"},
                    guard_case{"https://127.0.0.1", "https://127.1/", allow,
                               "the same IPv4 address in a short form"},
                    guard_case{"https://127.0.0.1", "https://0x7f000001/", allow,
                               "the same IPv4 address as one hexadecimal number"},
                    guard_case{"https://127.0.0.1", "https://[::ffff:127.0.0.1]/", refuse,
                               "an IPv6 address is another kind of host"},
                    guard_case{"https://[::1]:8443", "https://[0:0:0:0:0:0:0:1]:8443/", allow,
                               "the same IPv6 address written in full"},
                    guard_case{"https://[::1]:8443", "https://[::1]/", refuse,
                               "IPv6 with another port"},
                    guard_case{"https://xn--e1afmkfd.test",
                               "https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.test/",
                               allow, "an international domain after IDNA processing"}));

TEST(navigation_guard, owns_its_copy_of_the_public_origin) {
  std::unique_ptr<orl::shell::navigation_guard> guard;
  {
    // The URL lives on the heap so that its memory is freed at the end of this block. A guard that
    // kept a reference into it would then read freed memory, which AddressSanitizer reports.
    auto public_url = std::make_unique<orl::url::url>(*orl::url::parse("https://example.test"));
    guard = std::make_unique<orl::shell::navigation_guard>(public_url->get_origin());
  }  // the URL the origin came from is gone
  EXPECT_TRUE((*guard)(*orl::url::parse("https://example.test/x")));
  // A refusal is checked as well, so that a guard which lost its origin and allowed everything
  // would not pass.
  EXPECT_FALSE((*guard)(*orl::url::parse("https://example.org/x")));
}

}  // namespace
