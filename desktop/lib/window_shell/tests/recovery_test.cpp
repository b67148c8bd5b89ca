// The reload budget over time, on a clock the test drives: one reload at once, a wait that the
// reloaded page must stand (doubling with each reload), a cap on reloads made by themselves, and
// the button's reload counting as a reload that starts the budget afresh.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orl/window_shell/recovery.hpp"

namespace ws = orl::window_shell;
using namespace std::chrono_literals;

namespace {

using ms = std::chrono::milliseconds;

struct event {
  enum kind { terminated, loaded, button } what;
  ms at;
  ws::recovery_step expected = ws::recovery_step::reload;  // for `terminated` only
};

constexpr auto reload = ws::recovery_step::reload;
constexpr auto message = ws::recovery_step::show_message;
const ms wait1 = std::chrono::duration_cast<ms>(ws::recovery_policy::first_wait);

const auto origin = ws::recovery_policy::clock::time_point{} + 1h;

void play(ws::recovery_policy& policy, const std::vector<event>& events) {
  for (size_t i = 0; i < events.size(); ++i) {
    const event& e = events[i];
    SCOPED_TRACE("event " + std::to_string(i));
    switch (e.what) {
      case event::terminated:
        EXPECT_EQ(policy.on_terminated(origin + e.at), e.expected);
        break;
      case event::loaded:
        policy.on_load_finished(origin + e.at);
        break;
      case event::button:
        policy.on_user_reload();
        break;
    }
  }
}

TEST(recovery_policy, sequences) {
  struct row {
    const char* name;
    std::vector<event> events;
  };
  const row rows[] = {
      {"the first end reloads", {{event::terminated, 0ms, reload}}},
      {"an end during the reload's own load asks",
       {{event::terminated, 0ms, reload}, {event::terminated, 400ms, message}}},
      {"an end 34 s after each load (a page that grows to the memory limit) asks at the second",
       {{event::loaded, 0ms},
        {event::terminated, 34s, reload},
        {event::loaded, 35s},
        {event::terminated, 69s, message}}},
      {"an end just short of the wait after the reloaded page loaded asks",
       {{event::terminated, 0ms, reload},
        {event::loaded, 300ms},
        {event::terminated, 300ms + wait1 - 1ms, message}}},
      {"a page that stood the wait earns another reload; the next wait is twice as long",
       {{event::terminated, 0ms, reload},
        {event::loaded, 300ms},
        {event::terminated, 300ms + wait1, reload},
        {event::loaded, 1s + wait1},
        {event::terminated, 1s + wait1 + 2 * wait1 - 1ms, message}}},
      {"the doubled wait stood earns the third reload",
       {{event::terminated, 0ms, reload},
        {event::loaded, 1s},
        {event::terminated, 1s + wait1, reload},
        {event::loaded, 2s + wait1},
        {event::terminated, 2s + 3 * wait1, reload},
        {event::terminated, 3s + 3 * wait1, message}}},
      {"loads before any end change nothing",
       {{event::loaded, 0ms}, {event::terminated, 1ms, reload}}},
      {"only the first load after the reload starts the clock",
       {{event::terminated, 0ms, reload},
        {event::loaded, 100ms},
        {event::loaded, 100ms + wait1 - 5ms},
        {event::terminated, 100ms + wait1, reload}}},
      {"the button's reload is a reload: an end right after it asks again",
       {{event::terminated, 0ms, reload},
        {event::terminated, 100ms, message},
        {event::button, 5s},
        {event::terminated, 5100ms, message},
        {event::button, 9s},
        {event::loaded, 9200ms},
        {event::terminated, 9200ms + wait1, reload}}},
      {"the button starts the budget afresh: its wait is the first one again",
       {{event::terminated, 0ms, reload},
        {event::loaded, 1s},
        {event::terminated, 1s + wait1, reload},
        {event::terminated, 2s + wait1, message},
        {event::button, 3s + wait1},
        {event::loaded, 4s + wait1},
        {event::terminated, 4s + 2 * wait1, reload}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ws::recovery_policy policy;
    play(policy, r.events);
  }
}

// A page whose web process ends the same time after every load ends at the message within
// max_automatic + 1 loads, whatever that time: the budget holds for slow failures as for fast ones.
TEST(recovery_policy, any_pace_of_failure_ends_at_the_message_within_a_bounded_number_of_loads) {
  const ms paces[] = {0ms, 500ms, 31s, 34s, 4min, 6min, 11min, 1h, 24h, 24h * 30};
  for (const ms pace : paces) {
    SCOPED_TRACE("an end " + std::to_string(pace.count()) + " ms after each load");
    ws::recovery_policy policy;
    auto now = 0ms;
    int loads = 1;  // the first load
    policy.on_load_finished(origin + now);
    while (true) {
      now += pace;
      if (policy.on_terminated(origin + now) == message) break;
      ++loads;
      now += 200ms;
      policy.on_load_finished(origin + now);
      ASSERT_LE(loads, ws::recovery_policy::max_automatic + 1) << "a reload loop";
    }
    EXPECT_GE(loads, 2) << "the first end always reloads";
  }
}

// The same between presses of the button: each press buys at most max_automatic reloads.
TEST(recovery_policy, each_press_of_the_button_buys_a_bounded_number_of_reloads) {
  ws::recovery_policy policy;
  auto now = 0ms;
  ASSERT_EQ(policy.on_terminated(origin + now), reload);
  for (int press = 0; press < 4; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    // Ends a day after each load until the message.
    int automatic = 0;
    while (true) {
      now += 200ms;
      policy.on_load_finished(origin + now);
      now += 24h;
      if (policy.on_terminated(origin + now) == message) break;
      ++automatic;
      ASSERT_LE(automatic, ws::recovery_policy::max_automatic);
    }
    // The first end's reload came out of the first budget; every press restores a whole one.
    EXPECT_EQ(automatic, ws::recovery_policy::max_automatic - (press == 0 ? 1 : 0));
    policy.on_user_reload();
  }
}

}  // namespace
