#pragma once
// The server's durable state in one SQLite database (WAL): the installation, the company, its
// administrator and the login sessions. Every method is safe to call from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orl/base/result.hpp>

namespace orl::server {

struct installation_status {
  bool setup_complete = false;
  std::string registration_state;  // "unregistered" or "registered"
};

struct administrator {
  std::int64_t id = 0;
  std::string username;
};

struct administrator_credentials {
  administrator admin;
  std::string password_hash;
};

struct session_row {
  administrator admin;
  std::string csrf_token;
  std::int64_t expires_at = 0;  // seconds since the Unix epoch
};

struct company_row {
  std::string name;
  std::string settings_json;  // a JSON text, stored as validated on input
};

enum class setup_outcome { created, already_complete, not_registered };

// A message for an SQLite failure that names the file: a full disk reads "no space left on device
// (FILE)" instead of SQLite's "disk I/O error", and an I/O error under a file-size limit names the
// limit; system_errno is the errno SQLite saw, if any.
std::string describe_database_error(int extended_code, int system_errno, const std::string& what,
                                    const std::filesystem::path& file);

class store {
 public:
  // Opens (creating if needed) the database file and brings its schema up to date. The file's
  // identity is kept: should it be deleted or replaced while the server runs, every later write
  // (and a read at most a second later) fails and lost() turns true.
  static result<std::unique_ptr<store>> open(const std::filesystem::path& file);

  ~store();
  store(const store&) = delete;
  store& operator=(const store&) = delete;

  result<installation_status> status();
  // Marks the installation registered; registering again changes nothing.
  result<void> register_installation();
  // Creates the company and its administrator in one transaction, only while setup is not done.
  result<setup_outcome> complete_setup(const std::string& company_name,
                                       const std::string& settings_json,
                                       const std::string& username,
                                       const std::string& password_hash);
  // The administrator with exactly this user name (byte-wise comparison), if any.
  result<std::optional<administrator_credentials>> find_administrator(const std::string& username);
  result<void> create_session(const std::string& token_hash, std::int64_t administrator_id,
                              const std::string& csrf_token, std::int64_t now,
                              std::int64_t expires_at);
  // The live session for this token hash; an expired one is removed and reported absent.
  result<std::optional<session_row>> find_session(const std::string& token_hash, std::int64_t now);
  // Returns whether a session was removed.
  result<bool> delete_session(const std::string& token_hash);
  result<std::int64_t> purge_expired_sessions(std::int64_t now);
  result<std::optional<company_row>> read_company();
  // Every stored password hash (to match the cost of the hash spent on unknown user names).
  result<std::vector<std::string>> password_hashes();

  // Whether the database file was found deleted or replaced; the server must stop then.
  bool lost() const;

 private:
  class impl;
  explicit store(std::unique_ptr<impl> state);
  std::unique_ptr<impl> m_impl;
};

}  // namespace orl::server
