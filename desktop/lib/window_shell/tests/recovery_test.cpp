// The recovery decision over time: one reload at once, the message for an end that follows a
// reload before its page has stood, and the button's reload counting as that one reload.

#include "orl/window_shell/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ws = orl::window_shell;
using namespace std::chrono_literals;

namespace {

// One step of a scripted timeline. `at` is an offset from the row's origin, and `expected` is
// compared only for `terminated`, since the other two kinds return no decision.
struct event {
  enum kind { terminated, loaded, button } what;
  std::chrono::milliseconds at;
  ws::recovery_step expected = ws::recovery_step::reload;  // for `terminated` only
};

constexpr auto reload = ws::recovery_step::reload;
constexpr auto message = ws::recovery_step::show_message;

TEST(recovery_policy, sequences) {
  struct row {
    const char* name;
    std::vector<event> events;
  };
  // Converted to milliseconds so that sums such as 300ms + settle fit the type of event::at.
  const auto settle =
      std::chrono::duration_cast<std::chrono::milliseconds>(ws::recovery_policy::default_settle);
  // The settle time counts from the load, not from the reload, and its boundary is inclusive:
  // after a load at 300ms, an end at 300ms + settle - 1ms shows the message, while one at 300ms +
  // settle reloads. In the last row a second load comes 5ms before the end; had it restarted the
  // clock, the page would have stood for only 5ms and the answer would be the message.
  const row rows[] = {
      {"the first end reloads", {{event::terminated, 0ms, reload}}},
      {"an end during the reload's own load asks",
       {{event::terminated, 0ms, reload}, {event::terminated, 400ms, message}}},
      {"an end soon after the reloaded page loaded asks",
       {{event::terminated, 0ms, reload},
        {event::loaded, 300ms},
        {event::terminated, 300ms + settle - 1ms, message}}},
      {"a page that stood long enough earns another reload",
       {{event::terminated, 0ms, reload},
        {event::loaded, 300ms},
        {event::terminated, 300ms + settle, reload},
        {event::terminated, 300ms + settle + 10ms, message}}},
      {"loads before any end change nothing",
       {{event::loaded, 0ms}, {event::terminated, 1ms, reload}}},
      {"the button's reload is the one reload: an end right after it asks again",
       {{event::terminated, 0ms, reload},
        {event::terminated, 100ms, message},
        {event::button, 5000ms},
        {event::terminated, 5100ms, message},
        {event::button, 9000ms},
        {event::loaded, 9200ms},
        {event::terminated, 9200ms + settle, reload}}},
      {"only the first load after the reload starts the clock",
       {{event::terminated, 0ms, reload},
        {event::loaded, 100ms},
        {event::loaded, 100ms + settle - 5ms},
        {event::terminated, 100ms + settle, reload}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh policy for each row, because its answers depend on the events it has already seen.
    ws::recovery_policy policy;
    // An hour past the clock's epoch, so that an event at 0ms does not coincide with a
    // default-constructed time_point.
    const auto origin = ws::recovery_policy::clock::time_point{} + 1h;
    for (size_t i = 0; i < r.events.size(); ++i) {
      const event& e = r.events[i];
      SCOPED_TRACE("event " + std::to_string(i));
      switch (e.what) {
        case event::terminated:
          EXPECT_EQ(policy.on_terminated(origin + e.at), e.expected);
          break;
        case event::loaded:
          policy.on_load_finished(origin + e.at);
          break;
        // on_user_reload() takes no time, so the `at` of a button event only shows where it falls
        // in the sequence.
        case event::button:
          policy.on_user_reload();
          break;
      }
    }
  }
}

TEST(recovery_policy, repeated_ends_never_reload_twice_in_a_row) {
  // However many times the process ends without a page standing in between, only the first end
  // reloads by itself.
  ws::recovery_policy policy;
  const auto t = ws::recovery_policy::clock::time_point{} + 1h;
  EXPECT_EQ(policy.on_terminated(t), reload);
  // The ends are a minute apart, up to 20 minutes after the first, with no load reported. Elapsed
  // time alone must not earn another reload; a finished load has to come first.
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(policy.on_terminated(t + i * 1min), message) << i;
  }
}

}  // namespace
