#pragma once
// Bridge requests with a wrong key get no answer, but a page can send them without end: what is
// kept of them is bounded, and so is what is written about them. Pure: no GTK, no engine, no clock
// of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace orl::page_bridge {

// Requests left unanswered, at most `per_page` of one page and `in_all` together. Each entry's
// `give_up` answers it with a failure so that the engine can let it go; it runs when the entry is
// pushed out by a newer one past a bound, or when its page goes away. Entries still held when the
// set is destroyed are let go without an answer.
class unanswered_requests {
 public:
  unanswered_requests(std::size_t per_page, std::size_t in_all);

  void hold(std::uint64_t page, std::function<void()> give_up);
  // Gives up every request of `page` (it navigated, reloaded or closed).
  void release_page(std::uint64_t page);

  std::size_t size() const noexcept { return m_entries.size(); }
  std::size_t size(std::uint64_t page) const noexcept;

 private:
  struct entry {
    std::uint64_t page;
    std::function<void()> give_up;
  };
  std::size_t m_per_page;
  std::size_t m_in_all;
  std::deque<entry> m_entries;
};

// Turns a run of events into two lines at most: the first event opens a burst and is written at
// once; those that follow until the caller closes the burst (a timer of `window`) are only
// counted, and the count is written then.
class burst_counter {
 public:
  explicit burst_counter(std::chrono::milliseconds window) : m_window(window) {}

  // True when this event opens a burst (write its line now and close the burst after window()).
  bool note() noexcept;
  // Ends the open burst: how many events came after the one that opened it.
  std::size_t close() noexcept;

  bool open() const noexcept { return m_open; }
  std::chrono::milliseconds window() const noexcept { return m_window; }

 private:
  std::chrono::milliseconds m_window;
  bool m_open = false;
  std::size_t m_more = 0;
};

// The line that closes a burst of `more` further wrong-key requests, or "" when there were none.
std::string key_mismatch_burst_line(std::size_t more, std::chrono::milliseconds window);

}  // namespace orl::page_bridge
