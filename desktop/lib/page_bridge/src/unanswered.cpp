/*
 * Holds unanswered requests in arrival order within two bounds, and counts events that follow the
 * first of a burst. New entries join at the back, so the front is the oldest of all and the first
 * match for a page is that page's oldest. Callbacks run only after the queue has its final
 * content.
 */
#include "orl/page_bridge/unanswered.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "orl/page_bridge/protocol.hpp"

namespace orl::page_bridge {

unanswered_requests::unanswered_requests(std::size_t per_page, std::size_t in_all)
    : m_per_page(per_page), m_in_all(in_all) {}

std::size_t unanswered_requests::size(std::uint64_t page) const noexcept {
  return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                                [page](const entry& e) { return e.page == page; }));
}

void unanswered_requests::hold(std::uint64_t page, std::function<void()> give_up) {
  m_entries.push_back(entry{page, std::move(give_up)});
  // What goes is taken out first and answered last, so an answer that re-enters finds a
  // consistent set.
  std::vector<std::function<void()>> out;
  // The new entry already counts here, so a bound of 0 gives it up at once. One removal is enough,
  // because each call adds a single entry.
  if (size(page) > m_per_page) {
    const auto oldest = std::find_if(m_entries.begin(), m_entries.end(),
                                     [page](const entry& e) { return e.page == page; });
    out.push_back(std::move(oldest->give_up));
    m_entries.erase(oldest);
  }
  while (m_entries.size() > m_in_all) {
    out.push_back(std::move(m_entries.front().give_up));
    m_entries.pop_front();
  }
  for (auto& answer : out)
    answer();
}

void unanswered_requests::release_page(std::uint64_t page) {
  std::vector<std::function<void()>> out;
  std::deque<entry> kept;
  for (auto& e : m_entries) {
    if (e.page == page) {
      out.push_back(std::move(e.give_up));
    } else {
      kept.push_back(std::move(e));
    }
  }
  // Must precede the answers: a request held by a callback would otherwise be overwritten by this
  // assignment.
  m_entries = std::move(kept);
  for (auto& answer : out)
    answer();
}

bool burst_counter::note() noexcept {
  if (m_open) {
    ++m_more;
    return false;
  }
  m_open = true;
  m_more = 0;
  return true;
}

std::size_t burst_counter::close() noexcept {
  m_open = false;
  // Returns the count and resets it in one step, so a second close gives 0.
  return std::exchange(m_more, 0);
}

std::string key_mismatch_burst_line(std::size_t more, std::chrono::milliseconds window) {
  if (more == 0) return {};
  return std::string(key_mismatch_line) + " (and " + std::to_string(more) + " more within " +
         std::to_string(window.count()) + " ms)";
}

}  // namespace orl::page_bridge
