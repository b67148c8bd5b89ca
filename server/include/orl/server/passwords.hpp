#pragma once
// Password hashing with argon2id. Each hash takes tens of megabytes for about 100 ms at the
// production cost, so a semaphore caps how many run at once: a burst of logins then queues
// instead of exhausting memory.

#include <atomic>
#include <cstddef>
#include <optional>
#include <semaphore>
#include <string>

#include <orl/base/result.hpp>

namespace orl::server {

struct password_cost {
  unsigned long long opslimit = 0;
  std::size_t memlimit = 0;

  static password_cost minimum();      // for tests only: well under a millisecond
  static password_cost interactive();  // the production cost
};

// Parses "min" or "interactive".
result<password_cost> parse_password_cost(const std::string& name);

class password_hasher {
 public:
  // max_concurrent >= 1 hashes may run at the same time.
  password_hasher(password_cost cost, std::ptrdiff_t max_concurrent);

  // An encoded "$argon2id$..." string for the password.
  result<std::string> hash(const std::string& password);
  // Whether the password matches the encoded hash. A malformed hash never matches.
  bool verify(const std::string& encoded, const std::string& password);
  // Spends the time of one verification without a stored hash, so that an unknown user name
  // costs what a known one does.
  void verify_dummy(const std::string& password);
  // Makes the hash spent on unknown user names at least as costly as this stored one, so that a
  // database made at a higher cost than the configured one does not tell names apart by timing.
  // Call before serving (not safe while verify_dummy runs).
  void raise_dummy_cost(const std::string& encoded);
  // The cost of the hash verify_dummy spends.
  password_cost dummy_cost() const { return m_dummy_cost; }

  // The largest number of hashes seen running at once (for tests and diagnostics).
  int peak_concurrency() const { return m_peak.load(); }

 private:
  class slot;
  password_cost m_cost;
  std::counting_semaphore<> m_slots;
  std::atomic<int> m_running{0};
  std::atomic<int> m_peak{0};
  std::string m_dummy_hash;
  password_cost m_dummy_cost;
};

// The cost recorded in an encoded "$argon2id$v=19$m=KiB,t=passes,p=1$..." string, if it is one.
std::optional<password_cost> cost_of(const std::string& encoded);

}  // namespace orl::server
