/*
 * Hashes and checks passwords with libsodium's argon2id while limiting how many such computations
 * run at once. Hashing, real checks and dummy checks all wait for a slot of one semaphore, since a
 * computation at the configured cost can take much memory. The hasher also keeps a hash of a
 * random password, against which a check can be run when there is no stored hash. Its cost can be
 * raised to that of stored hashes, which cost_of reads from their text.
 */
#include <orl/server/passwords.hpp>

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace orl::server {

password_cost password_cost::minimum() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

password_cost password_cost::interactive() {
  return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

// The match is exact, with no default: an unknown or empty name is an error that quotes the name.
result<password_cost> parse_password_cost(const std::string& name) {
  if (name == "min") return password_cost::minimum();
  if (name == "interactive") return password_cost::interactive();
  return orl::fail(error_kind::invalid_input,
                   "password cost must be \"min\" or \"interactive\", not \"" + name + "\"");
}

// Holds one of the semaphore's slots for the duration of a hash.
class password_hasher::slot {
 public:
  explicit slot(password_hasher& owner) : m_owner(owner) {
    m_owner.m_slots.acquire();
    // Counted after acquire, so the running count stays within the number of slots.
    int now = ++m_owner.m_running;
    int peak = m_owner.m_peak.load();
    // Raises the peak to now unless another thread has already stored more. A failed exchange
    // reloads peak: with now 3 and peak 2, losing to a thread that stored 4 ends the loop.
    while (now > peak && !m_owner.m_peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~slot() {
    // The count drops before the slot is freed. In the other order, with one slot, the next holder
    // could count itself as 2 and record a peak above the limit.
    --m_owner.m_running;
    m_owner.m_slots.release();
  }
  slot(const slot&) = delete;
  slot& operator=(const slot&) = delete;

 private:
  password_hasher& m_owner;
};

namespace {

// A hash of a random password at this cost, or empty.
std::string random_hash(password_cost cost) {
  if (sodium_init() < 0) return {};  // hash() reports the failure
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, reinterpret_cast<const char*>(random), sizeof random,
                            cost.opslimit, cost.memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return {};
  }
  return out;
}

// The number after "key=" in text, if there is one.
std::optional<unsigned long long> parameter(std::string_view text, std::string_view key) {
  // The key carries the delimiter before it, so "$m=" matches just the start of the parameter
  // list. In "$argon2id$v=19$m=65536,t=2,p=1$" the keys "$m=" and ",t=" give 65536 and 2;
  // from_chars stops at the first character that is not a digit.
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = text.data() + at + key.size();
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc{} || end == begin) return std::nullopt;
  return value;
}

}  // namespace

std::optional<password_cost> cost_of(const std::string& encoded) {
  std::string_view text = encoded;
  if (!text.starts_with("$argon2id$")) return std::nullopt;
  auto memory_kib = parameter(text, "$m=");
  auto passes = parameter(text, ",t=");
  // The upper bound is tested before the multiplication below, so that the byte count cannot wrap
  // in a 64-bit size_t.
  if (!memory_kib || !passes || *memory_kib == 0 || *passes == 0 || *memory_kib > (1ull << 32)) {
    return std::nullopt;
  }
  // The text gives memory in KiB while libsodium takes bytes: 65536 becomes 67108864.
  return password_cost{*passes, static_cast<std::size_t>(*memory_kib) * 1024u};
}

password_hasher::password_hasher(password_cost cost, std::ptrdiff_t max_concurrent)
    : m_cost(cost),
      m_slots(max_concurrent < 1 ? 1 : max_concurrent),
      m_dummy_hash(random_hash(cost)),
      m_dummy_cost(cost) {}

// Takes the larger of each part, so the cost never falls: (2 passes, 64 MiB) with a stored (1, 128
// MiB) becomes (2, 128 MiB). It locks nothing, so it must not run beside verify_dummy.
void password_hasher::raise_dummy_cost(const std::string& encoded) {
  auto stored = cost_of(encoded);
  if (!stored) return;
  password_cost wanted{std::max(stored->opslimit, m_dummy_cost.opslimit),
                       std::max(stored->memlimit, m_dummy_cost.memlimit)};
  if (wanted.opslimit == m_dummy_cost.opslimit && wanted.memlimit == m_dummy_cost.memlimit) return;
  // Hash and cost change together or not at all; if hashing fails, the earlier pair stays in use.
  if (auto hash = random_hash(wanted); !hash.empty()) {
    m_dummy_hash = std::move(hash);
    m_dummy_cost = wanted;
  }
}

result<std::string> password_hasher::hash(const std::string& password) {
  if (sodium_init() < 0) return orl::fail(error_kind::engine, "libsodium failed to initialise");
  char out[crypto_pwhash_STRBYTES];
  int rc = 0;
  {
    slot held(*this);
    rc = crypto_pwhash_str_alg(out, password.data(), password.size(), m_cost.opslimit,
                               m_cost.memlimit, crypto_pwhash_ALG_ARGON2ID13);
  }
  if (rc != 0) return orl::fail(error_kind::system, "password hashing ran out of memory");
  return std::string(out);
}

bool password_hasher::verify(const std::string& encoded, const std::string& password) {
  // c_str() ends at the first NUL, so text with one inside would be checked by its front part
  // alone.
  if (encoded.empty() || encoded.find('\0') != std::string::npos) return false;
  slot held(*this);
  return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

void password_hasher::verify_dummy(const std::string& password) {
  // Empty when the random hash could not be made; the call then returns at once.
  if (m_dummy_hash.empty()) return;
  slot held(*this);
  [[maybe_unused]] int rc =
      crypto_pwhash_str_verify(m_dummy_hash.c_str(), password.data(), password.size());
}

}  // namespace orl::server
