#pragma once
// Login throttling: after a few failed logins for one user name, or many from one address, further
// attempts for that key are refused for a delay that doubles with each failure, up to a cap.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orl::server {

class login_throttle {
 public:
  using clock = std::chrono::steady_clock;

  struct limits {
    int free_failures_per_name = 5;
    int free_failures_per_address = 20;
    std::chrono::seconds first_delay{1};
    std::chrono::seconds max_delay{15 * 60};
    // A key with no failure for this long starts again from zero.
    std::chrono::seconds forget_after{15 * 60};
  };

  explicit login_throttle(limits l, std::function<clock::time_point()> now = clock::now);

  // Zero when a login for this name from this address may be tried now, otherwise the wait.
  std::chrono::seconds retry_after(std::string_view username, std::string_view address);
  // Like retry_after, but a zero answer also counts the login as under way for both keys until
  // end_attempt. Logins under way count as failures until they end, so a burst of parallel
  // guesses cannot all pass the check before the first of them has failed; a login refused for
  // that waits no longer than the first delay.
  std::chrono::seconds begin_attempt(std::string_view username, std::string_view address);
  // Ends a login counted by begin_attempt, whatever its outcome.
  void end_attempt(std::string_view username, std::string_view address);
  void record_failure(std::string_view username, std::string_view address);
  // A successful login clears the name's failures (the address keeps its own).
  void record_success(std::string_view username);

 private:
  struct entry {
    int failures = 0;
    int under_way = 0;
    clock::time_point last_failure{};
  };
  std::chrono::seconds wait_for(const entry& e, int free_failures, clock::time_point now) const;
  std::chrono::seconds wait_with_under_way(const entry& e, int free_failures,
                                           clock::time_point now) const;
  void prune(clock::time_point now);
  static std::string key(char kind, std::string_view value);

  limits m_limits;
  std::function<clock::time_point()> m_now;
  std::mutex m_mutex;
  std::unordered_map<std::string, entry> m_entries;
};

}  // namespace orl::server
