#include <orl/server/passwords.hpp>

#include <sodium.h>

namespace orl::server {

password_cost password_cost::minimum() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

password_cost password_cost::interactive() {
  return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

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
    int now = ++m_owner.m_running;
    int peak = m_owner.m_peak.load();
    while (now > peak && !m_owner.m_peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~slot() {
    --m_owner.m_running;
    m_owner.m_slots.release();
  }
  slot(const slot&) = delete;
  slot& operator=(const slot&) = delete;

 private:
  password_hasher& m_owner;
};

password_hasher::password_hasher(password_cost cost, std::ptrdiff_t max_concurrent)
    : m_cost(cost), m_slots(max_concurrent < 1 ? 1 : max_concurrent) {
  if (sodium_init() < 0) return;  // hash() reports the failure
  // A hash of a random password with the same cost, for verify_dummy.
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, reinterpret_cast<const char*>(random), sizeof random,
                            m_cost.opslimit, m_cost.memlimit, crypto_pwhash_ALG_ARGON2ID13) == 0) {
    m_dummy_hash = out;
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
  if (encoded.empty() || encoded.find('\0') != std::string::npos) return false;
  slot held(*this);
  return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

void password_hasher::verify_dummy(const std::string& password) {
  if (m_dummy_hash.empty()) return;
  slot held(*this);
  [[maybe_unused]] int rc =
      crypto_pwhash_str_verify(m_dummy_hash.c_str(), password.data(), password.size());
}

}  // namespace orl::server
