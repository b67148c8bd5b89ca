#include <orl/server/throttle.hpp>

#include <algorithm>
#include <utility>

#include <orl/server/tokens.hpp>

namespace orl::server {
namespace {
// Beyond this many tracked keys, stale ones are dropped on the next failure.
constexpr std::size_t prune_threshold = 4096;
}  // namespace

login_throttle::login_throttle(limits l, std::function<clock::time_point()> now)
    : m_limits(l), m_now(std::move(now)) {}

// Keys are digests, so a flood of long user names costs a fixed amount of memory each.
std::string login_throttle::key(char kind, std::string_view value) {
  return kind + token_digest(value);
}

std::chrono::seconds login_throttle::wait_for(const entry& e, int free_failures,
                                              clock::time_point now) const {
  if (now - e.last_failure >= m_limits.forget_after) return std::chrono::seconds{0};
  int excess = e.failures - free_failures;
  if (excess < 0) return std::chrono::seconds{0};
  auto delay = m_limits.first_delay;
  for (int i = 0; i < excess && delay < m_limits.max_delay; ++i)
    delay *= 2;
  delay = std::min(delay, m_limits.max_delay);
  auto until = e.last_failure + delay;
  if (until <= now) return std::chrono::seconds{0};
  // Round up, so a client that waits exactly this long is let through.
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::chrono::seconds login_throttle::retry_after(std::string_view username,
                                                 std::string_view address) {
  auto now = m_now();
  std::lock_guard lock(m_mutex);
  std::chrono::seconds wait{0};
  if (auto it = m_entries.find(key('n', username)); it != m_entries.end()) {
    wait = std::max(wait, wait_for(it->second, m_limits.free_failures_per_name, now));
  }
  if (auto it = m_entries.find(key('a', address)); it != m_entries.end()) {
    wait = std::max(wait, wait_for(it->second, m_limits.free_failures_per_address, now));
  }
  return wait;
}

std::chrono::seconds login_throttle::wait_with_under_way(const entry& e, int free_failures,
                                                         clock::time_point now) const {
  auto wait = wait_for(e, free_failures, now);
  if (wait.count() > 0) return wait;
  // Logins under way count from the first one: a burst of parallel guesses at a fresh key must
  // not all pass before any of them has failed.
  const int failures =
      e.failures > 0 && now - e.last_failure < m_limits.forget_after ? e.failures : 0;
  if (e.under_way > 0 && failures + e.under_way >= free_failures) {
    return std::max(std::chrono::seconds{1}, m_limits.first_delay);
  }
  return std::chrono::seconds{0};
}

std::chrono::seconds login_throttle::begin_attempt(std::string_view username,
                                                   std::string_view address) {
  auto now = m_now();
  std::lock_guard lock(m_mutex);
  if (m_entries.size() > prune_threshold) prune(now);
  auto& name = m_entries[key('n', username)];
  auto& from = m_entries[key('a', address)];
  auto wait = std::max(wait_with_under_way(name, m_limits.free_failures_per_name, now),
                       wait_with_under_way(from, m_limits.free_failures_per_address, now));
  if (wait.count() == 0) {
    ++name.under_way;
    ++from.under_way;
  }
  return wait;
}

void login_throttle::end_attempt(std::string_view username, std::string_view address) {
  std::lock_guard lock(m_mutex);
  for (const auto& k : {key('n', username), key('a', address)}) {
    // A success may have dropped the name's entry meanwhile.
    if (auto it = m_entries.find(k); it != m_entries.end() && it->second.under_way > 0) {
      --it->second.under_way;
    }
  }
}

void login_throttle::record_failure(std::string_view username, std::string_view address) {
  auto now = m_now();
  std::lock_guard lock(m_mutex);
  if (m_entries.size() > prune_threshold) prune(now);
  for (const auto& k : {key('n', username), key('a', address)}) {
    auto& e = m_entries[k];
    if (now - e.last_failure >= m_limits.forget_after) e.failures = 0;
    ++e.failures;
    e.last_failure = now;
  }
}

void login_throttle::record_success(std::string_view username) {
  std::lock_guard lock(m_mutex);
  m_entries.erase(key('n', username));
}

void login_throttle::prune(clock::time_point now) {
  std::erase_if(m_entries, [&](const auto& kv) {
    return kv.second.under_way == 0 && now - kv.second.last_failure >= m_limits.forget_after;
  });
}

}  // namespace orl::server
