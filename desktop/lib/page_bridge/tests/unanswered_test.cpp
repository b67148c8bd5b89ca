/*
 * Checks which held requests are given up, in what order, and how a burst of events is counted.
 * Most of the queue tests hold named callbacks that append to a list, so that list shows the order
 * of the answers. One test uses a callback that calls back into the set.
 */
#include "orl/page_bridge/unanswered.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using orl::page_bridge::unanswered_requests;

// Each held request records its own name when it is given up.
struct recorder {
  std::vector<std::string> given_up;
  // The callback copies the name but keeps a pointer to the recorder, which must therefore outlive
  // any call of it.
  std::function<void()> request(std::string name) {
    return [this, name] { given_up.push_back(name); };
  }
};

TEST(unanswered_requests, a_page_past_its_bound_gives_up_its_own_oldest_first) {
  recorder r;
  unanswered_requests held(2, 10);
  held.hold(1, r.request("1a"));
  held.hold(2, r.request("2a"));
  held.hold(1, r.request("1b"));
  EXPECT_TRUE(r.given_up.empty());
  // Page 1 now has three entries against a bound of 2, so "1a" goes; the next hold pushes out
  // "1b". The total bound of 10 plays no part.
  held.hold(1, r.request("1c"));
  held.hold(1, r.request("1d"));
  EXPECT_EQ(r.given_up, (std::vector<std::string>{"1a", "1b"}));
  EXPECT_EQ(held.size(1), 2U);
  EXPECT_EQ(held.size(2), 1U) << "another page's request is not pushed out";
}

TEST(unanswered_requests, all_pages_together_past_the_total_give_up_the_oldest_of_all) {
  recorder r;
  unanswered_requests held(3, 4);
  // Six requests meet a total bound of 4: the fifth pushes out "p1a" and the sixth "p1b". No page
  // exceeds its own bound of 3.
  for (std::uint64_t page = 1; page <= 3; ++page) {
    held.hold(page, r.request("p" + std::to_string(page) + "a"));
    held.hold(page, r.request("p" + std::to_string(page) + "b"));
  }
  EXPECT_EQ(r.given_up, (std::vector<std::string>{"p1a", "p1b"}));
  EXPECT_EQ(held.size(), 4U);
}

TEST(unanswered_requests, a_page_that_goes_gives_up_everything_it_held_and_only_that) {
  recorder r;
  unanswered_requests held(8, 8);
  held.hold(1, r.request("1a"));
  held.hold(2, r.request("2a"));
  held.hold(1, r.request("1b"));
  held.release_page(1);
  EXPECT_EQ(r.given_up, (std::vector<std::string>{"1a", "1b"}));
  EXPECT_EQ(held.size(), 1U);
  held.release_page(1);
  EXPECT_EQ(r.given_up.size(), 2U) << "nothing is answered twice";
}

TEST(unanswered_requests, an_answer_that_holds_again_sees_a_consistent_set) {
  unanswered_requests held(1, 4);
  int answered = 0;
  // Answering the first makes the engine deliver another request at once.
  held.hold(1, [&] {
    ++answered;
    held.hold(2, [&] { ++answered; });
  });
  // This passes page 1's bound of 1, so the first callback runs inside the call and holds a
  // request for page 2. One entry per page remains, and only one has been answered.
  held.hold(1, [&] { ++answered; });
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(held.size(1), 1U);
  EXPECT_EQ(held.size(2), 1U);
}

TEST(burst_counter, the_first_event_opens_a_burst_and_the_rest_are_counted_until_it_closes) {
  orl::page_bridge::burst_counter burst(std::chrono::milliseconds(2000));
  EXPECT_TRUE(burst.note());
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(burst.note());
  // Six events were noted, but the opening one is not counted.
  EXPECT_EQ(burst.close(), 5U);
  EXPECT_TRUE(burst.note()) << "an event after the close opens the next burst";
  EXPECT_EQ(burst.close(), 0U);
  EXPECT_EQ(orl::page_bridge::key_mismatch_burst_line(0, burst.window()), "");
  EXPECT_EQ(orl::page_bridge::key_mismatch_burst_line(5, burst.window()),
            "orlendis: a bridge request was dropped: the invocation key did not match (and 5 more "
            "within 2000 ms)");
}

}  // namespace
