/*
 * Keeps the installation state, company, administrators and sessions in one SQLite file.
 * store::open creates or upgrades the file and notes its device and inode. Each query or change
 * then calls impl::check to see that the same file is still at the path, borrows a connection from
 * the pool, and turns exceptions into error results. Locals are destroyed in reverse order, so
 * statements are finished before the lease declared ahead of them gives the connection back.
 * Threads share only impl: its idle connections under a mutex, and two atomics for the file check.
 */
#include <orl/server/store.hpp>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

namespace orl::server {
namespace {

// How long SQLite waits for a lock held by another connection before it reports busy.
constexpr int busy_timeout_ms = 10000;

// Schema versions, applied in order; PRAGMA user_version records how many have run.
constexpr const char* migrations[] = {
    R"sql(
CREATE TABLE installation (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  registration_state TEXT NOT NULL CHECK (registration_state IN ('unregistered', 'registered')),
  setup_complete INTEGER NOT NULL CHECK (setup_complete IN (0, 1))
) STRICT;
INSERT INTO installation (id, registration_state, setup_complete) VALUES (1, 'unregistered', 0);
CREATE TABLE company (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  settings TEXT NOT NULL
) STRICT;
CREATE TABLE administrator (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL
) STRICT;
CREATE TABLE session (
  token_hash BLOB PRIMARY KEY,
  administrator_id INTEGER NOT NULL REFERENCES administrator (id) ON DELETE CASCADE,
  csrf_token TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE INDEX session_expiry ON session (expires_at);
)sql",
};

// These settings belong to a connection and are not stored in the file, so each new connection
// needs them. WAL mode is stored in the file, which is why only open sets it. Without
// foreign_keys, the ON DELETE CASCADE of session would have no effect.
void configure(SQLite::Database& db) {
  db.setBusyTimeout(busy_timeout_ms);
  db.exec("PRAGMA foreign_keys = ON");
  // FULL: a write is on disk before the client hears that it succeeded.
  db.exec("PRAGMA synchronous = FULL");
}

// One connection with its prepared statements: preparing costs more than running the small
// queries of a request.
struct connection {
  SQLite::Database db;
  // Declared after db so that it is destroyed first: statements have to be finalized before their
  // connection closes. The keys are views, so the SQL text must outlive the connection, as a
  // string literal does.
  std::map<std::string_view, std::unique_ptr<SQLite::Statement>> statements;

  // No OPEN_CREATE: if the file has gone, opening fails instead of quietly starting an empty
  // database.
  explicit connection(const std::filesystem::path& file) : db(file, SQLite::OPEN_READWRITE) {}
};

// A cached statement for the length of one use; it is reset and unbound afterwards.
class prepared {
 public:
  // The statement is found by its SQL text, so two live objects with the same text on one
  // connection would step the same statement; use one at a time. If compiling throws, the slot
  // stays null and the next use tries again.
  prepared(connection& c, std::string_view sql) {
    auto& slot = c.statements[sql];
    if (!slot) slot = std::make_unique<SQLite::Statement>(c.db, std::string(sql));
    m_statement = slot.get();
  }
  // A SELECT that was not stepped to its end keeps its read transaction open. Left so on an idle
  // connection, it would pin an old snapshot and hold back WAL checkpoints.
  ~prepared() {
    try {
      m_statement->reset();
      m_statement->clearBindings();
    } catch (...) {
      // reset() reports the last step's error again; it was already handled.
    }
  }
  prepared(const prepared&) = delete;
  prepared& operator=(const prepared&) = delete;
  SQLite::Statement* operator->() { return m_statement; }

 private:
  SQLite::Statement* m_statement = nullptr;
};

// Reads look again at most this often whether the file is still the one opened; writes always do.
constexpr std::chrono::seconds read_check_interval{1};

// An inode number is unique only within its device, so both are needed to recognize a file.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::filesystem::path& file) {
  struct stat st = {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return file_identity{st.st_dev, st.st_ino};
}

// f_bavail counts the blocks open to ordinary users, so space reserved for root counts as none
// left. A bare file name has an empty parent, which stands for the current directory; if statvfs
// fails the answer is no.
bool no_space_left(const std::filesystem::path& file) {
  struct statvfs fs = {};
  auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  return ::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

orl::unexpected db_error(const std::exception& e, const std::filesystem::path& file,
                         SQLite::Database* db = nullptr) {
  // The code used for exceptions that do not come from SQLite.
  int code = SQLITE_ERROR;
  if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e)) {
    code = sqlite->getExtendedErrorCode();
  }
  // Only open passes a connection. In the other operations the lease has already been given back
  // when the catch block runs, so there is no connection left to ask.
  const int system_errno = db ? sqlite3_system_errno(db->getHandle()) : 0;
  return orl::fail(error_kind::io, describe_database_error(code, system_errno, e.what(), file));
}

}  // namespace

std::string describe_database_error(int extended_code, int system_errno, const std::string& what,
                                    const std::filesystem::path& file) {
  // The low byte of an extended code is the primary one: SQLITE_IOERR_WRITE is 778, or 3 * 256 +
  // 10, and gives 10, SQLITE_IOERR.
  const int primary = extended_code & 0xff;
  if (primary == SQLITE_FULL || system_errno == ENOSPC ||
      (primary == SQLITE_IOERR && no_space_left(file))) {
    return "database: no space left on device (" + file.string() + ")";
  }
  std::string message = "database " + file.string() + ": " + what;
  if (system_errno != 0) message += std::string(" (") + std::strerror(system_errno) + ")";
  // SQLite often reports a write past the file-size limit only as an I/O error, its errno gone
  // by the time the error reaches here.
  if (rlimit limit{}; (primary == SQLITE_IOERR || system_errno == EFBIG) &&
                      ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    message += " (a file-size limit of " + std::to_string(limit.rlim_cur) +
               " bytes is set, as by ulimit -f: raise it)";
  }
  return message;
}

class store::impl {
 public:
  // identity must describe file as it was when open finished; all later checks compare against it.
  impl(std::filesystem::path file, file_identity identity)
      : m_file(std::move(file)), m_identity(identity) {}

  // Fails once the file on disk is no longer the one opened: writing on into a deleted file, or
  // beside its replacement, would lose every later change.
  result<void> check(bool writing) {
    // Once lost, always lost: putting the file back does not revive this object, as the idle
    // connections may still hold the old one.
    if (m_lost) return gone();
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(read_check_interval)
            .count();
    // With the interval of one second, a read 0.4 s after the last check returns here and one
    // after 1.2 s goes on to stat the file. Writes never return here.
    if (!writing && now - m_last_check.load(std::memory_order_relaxed) < interval) return {};
    // Stored before the stat, so readers arriving meanwhile skip theirs. Relaxed order is enough,
    // since the value only limits how often the file is looked at and protects no other data.
    m_last_check.store(now, std::memory_order_relaxed);
    // A failed stat gives nullopt, which equals no identity, so a file that cannot be examined
    // counts as lost too.
    if (identity_of(m_file) != m_identity) {
      m_lost = true;
      return gone();
    }
    return {};
  }
  bool lost() const { return m_lost; }

  // A connection borrowed from the pool for one operation; SQLite connections are not shared
  // between threads at the same time.
  class lease {
   public:
    lease(impl& owner, std::unique_ptr<connection> c)
        : m_owner(owner), m_connection(std::move(c)) {}
    // Runs on exceptions too, so a failed operation does not cost the pool a connection.
    ~lease() { m_owner.give_back(std::move(m_connection)); }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    SQLite::Database& db() { return m_connection->db; }
    connection& conn() { return *m_connection; }

   private:
    impl& m_owner;
    std::unique_ptr<connection> m_connection;
  };

  // Takes the connection given back last, whose statements are likely to be prepared already. A
  // new one is opened outside the lock, so a slow open does not hold up other threads. The pool
  // has no upper limit: it grows to the largest number of operations that ran at once. The lease
  // cannot be copied; returning it directly builds it in the caller.
  lease borrow() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_idle.empty()) {
        auto db = std::move(m_idle.back());
        m_idle.pop_back();
        return lease(*this, std::move(db));
      }
    }
    auto c = std::make_unique<connection>(m_file);
    configure(c->db);
    return lease(*this, std::move(c));
  }

  void give_back(std::unique_ptr<connection> c) {
    if (!c) return;
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(c));
  }

  const std::filesystem::path& file() const { return m_file; }

 private:
  orl::unexpected gone() const {
    return orl::fail(error_kind::io,
                     "database: " + m_file.string() +
                         " was deleted or replaced while the server was running; stopping so "
                         "that no change is lost (restore the file, then start the server again)");
  }

  std::filesystem::path m_file;
  file_identity m_identity;
  std::atomic<bool> m_lost{false};
  std::atomic<std::chrono::steady_clock::rep> m_last_check{0};
  // Guards m_idle only; a borrowed connection belongs to its lease alone.
  std::mutex m_mutex;
  std::vector<std::unique_ptr<connection>> m_idle;
};

store::store(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}
// Defined here because unique_ptr needs the complete impl to destroy it.
store::~store() = default;

result<std::unique_ptr<store>> store::open(const std::filesystem::path& file) {
  // Declared outside the try so that the catch block can still ask the connection for its system
  // error; it is null if opening itself threw.
  std::unique_ptr<SQLite::Database> handle;
  try {
    handle = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    auto& db = *handle;
    db.setBusyTimeout(busy_timeout_ms);
    // Reading the schema first makes a file that is not a database fail here, with its name.
    (void)db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt();
    std::string mode = db.execAndGet("PRAGMA journal_mode = WAL").getString();
    if (mode != "wal") {
      return orl::fail(error_kind::io, "database: cannot switch " + file.string() + " to WAL");
    }
    configure(db);
    // The write lock is taken before the version is read. If two processes start on one new file,
    // the second waits here and then finds the schema already in place.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    int version = db.execAndGet("PRAGMA user_version").getInt();
    constexpr int latest = static_cast<int>(std::size(migrations));
    // Returning without a commit rolls the transaction back, so a newer database keeps its schema
    // and version.
    if (version > latest) {
      return orl::fail(error_kind::invalid_input,
                       "database: " + file.string() + " has schema version " +
                           std::to_string(version) + ", newer than this server knows");
    }
    // The version is the number of migrations already run and so the index of the next: a new file
    // has 0 and runs migrations[0], a file at 1 runs none. New steps therefore belong at the end
    // of the array.
    for (int v = version; v < latest; ++v)
      db.exec(migrations[v]);
    db.exec("PRAGMA user_version = " + std::to_string(latest));
    tx.commit();
  } catch (const std::exception& e) {
    return db_error(e, file, handle.get());
  }
  // Taken after the open, when a new file is sure to have been created.
  auto identity = identity_of(file);
  if (!identity) {
    return orl::fail(error_kind::io,
                     "database: cannot stat " + file.string() + ": " + std::strerror(errno));
  }
  // The connection used for setup is closed on return; the first operation opens its own.
  return std::unique_ptr<store>(new store(std::make_unique<impl>(file, *identity)));
}

// Does not look at the file itself; it turns true only after an operation's check has found the
// file gone.
bool store::lost() const {
  return m_impl->lost();
}

result<std::vector<std::string>> store::password_hashes() {
  try {
    if (auto ok = m_impl->check(false); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    SQLite::Statement q(l.db(), "SELECT password_hash FROM administrator");
    std::vector<std::string> out;
    while (q.executeStep())
      out.push_back(q.getColumn(0).getString());
    return out;
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<installation_status> store::status() {
  try {
    if (auto ok = m_impl->check(false); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    prepared q(l.conn(),
               "SELECT setup_complete, registration_state FROM installation WHERE id = 1");
    // The first migration inserts this row, so its absence is an internal error and not a state of
    // setup.
    if (!q->executeStep()) return orl::fail(error_kind::internal, "database: no installation row");
    return installation_status{q->getColumn(0).getInt() != 0, q->getColumn(1).getString()};
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<void> store::register_installation() {
  try {
    if (auto ok = m_impl->check(true); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    // Running it again leaves the same state, so a repeated registration succeeds.
    l.db().exec("UPDATE installation SET registration_state = 'registered' WHERE id = 1");
    return {};
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<setup_outcome> store::complete_setup(const std::string& company_name,
                                            const std::string& settings_json,
                                            const std::string& username,
                                            const std::string& password_hash) {
  try {
    if (auto ok = m_impl->check(true); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    auto& db = l.db();
    // IMMEDIATE: the read of the setup state and the writes must see one snapshot.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement q(db,
                        "SELECT setup_complete, registration_state FROM installation WHERE id = 1");
    if (!q.executeStep()) return orl::fail(error_kind::internal, "database: no installation row");
    // Tested before the registration state, so a finished setup reports already_complete whatever
    // that state is. Both early returns leave the transaction without a commit, which rolls it
    // back.
    if (q.getColumn(0).getInt() != 0) return setup_outcome::already_complete;
    if (q.getColumn(1).getString() != "registered") return setup_outcome::not_registered;
    // Ends the read, so no SELECT is still active during the writes and the commit.
    q.reset();

    // The fixed id and the table's CHECK (id = 1) allow a single company row.
    SQLite::Statement company(db, "INSERT INTO company (id, name, settings) VALUES (1, ?, ?)");
    company.bind(1, company_name);
    company.bind(2, settings_json);
    company.exec();
    SQLite::Statement admin(db,
                            "INSERT INTO administrator (username, password_hash) VALUES (?, ?)");
    admin.bind(1, username);
    admin.bind(2, password_hash);
    admin.exec();
    db.exec("UPDATE installation SET setup_complete = 1 WHERE id = 1");
    // Company, administrator and the setup flag appear together. If any step throws, none of them
    // stays and setup can be tried again.
    tx.commit();
    return setup_outcome::created;
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

// An unknown name is a success holding an empty optional; the error side is kept for database
// failures.
result<std::optional<administrator_credentials>> store::find_administrator(
    const std::string& username) {
  try {
    if (auto ok = m_impl->check(false); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    // BINARY collation is SQLite's default: the comparison is exact, byte for byte.
    prepared q(l.conn(),
               "SELECT id, username, password_hash FROM administrator WHERE username = ?");
    q->bind(1, username);
    if (!q->executeStep()) return std::optional<administrator_credentials>{};
    return std::optional<administrator_credentials>(administrator_credentials{
        {q->getColumn(0).getInt64(), q->getColumn(1).getString()}, q->getColumn(2).getString()});
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<void> store::create_session(const std::string& token_hash, std::int64_t administrator_id,
                                   const std::string& csrf_token, std::int64_t now,
                                   std::int64_t expires_at) {
  try {
    if (auto ok = m_impl->check(true); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    SQLite::Statement q(
        l.db(),
        "INSERT INTO session (token_hash, administrator_id, csrf_token, created_at, "
        "expires_at) VALUES (?, ?, ?, ?, ?)");
    // The pointer and length form binds a BLOB, so zero bytes in the hash are kept. The column is
    // a BLOB in a STRICT table, which would refuse text.
    q.bind(1, token_hash.data(), static_cast<int>(token_hash.size()));
    q.bind(2, administrator_id);
    q.bind(3, csrf_token);
    q.bind(4, now);
    q.bind(5, expires_at);
    // An unknown administrator_id breaks the foreign key and a repeated token_hash the primary
    // key; both come back as an io error.
    q.exec();
    return {};
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<std::optional<session_row>> store::find_session(const std::string& token_hash,
                                                       std::int64_t now) {
  try {
    if (auto ok = m_impl->check(false); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    // The row is copied out inside the block, whose end resets the SELECT. The delete below then
    // starts without a read still open on the same connection.
    session_row row;
    {
      prepared q(l.conn(),
                 "SELECT a.id, a.username, s.csrf_token, s.expires_at FROM session s "
                 "JOIN administrator a ON a.id = s.administrator_id WHERE s.token_hash = ?");
      q->bind(1, token_hash.data(), static_cast<int>(token_hash.size()));
      if (!q->executeStep()) return std::optional<session_row>{};
      row = session_row{{q->getColumn(0).getInt64(), q->getColumn(1).getString()},
                        q->getColumn(2).getString(),
                        q->getColumn(3).getInt64()};
    }
    // The expiry second itself no longer counts: with expires_at 1000 the session is found at 999
    // and gone at 1000. purge_expired_sessions uses the same limit.
    if (row.expires_at <= now) {
      SQLite::Statement del(l.db(), "DELETE FROM session WHERE token_hash = ?");
      del.bind(1, token_hash.data(), static_cast<int>(token_hash.size()));
      del.exec();
      return std::optional<session_row>{};
    }
    return std::optional<session_row>(std::move(row));
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<bool> store::delete_session(const std::string& token_hash) {
  try {
    if (auto ok = m_impl->check(true); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    SQLite::Statement del(l.db(), "DELETE FROM session WHERE token_hash = ?");
    del.bind(1, token_hash.data(), static_cast<int>(token_hash.size()));
    // The number of deleted rows is 0 or 1, as token_hash is the primary key; false means there
    // was no such session.
    return del.exec() > 0;
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<std::int64_t> store::purge_expired_sessions(std::int64_t now) {
  try {
    if (auto ok = m_impl->check(true); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    // The session_expiry index lets this find expired rows without reading the whole table.
    SQLite::Statement del(l.db(), "DELETE FROM session WHERE expires_at <= ?");
    del.bind(1, now);
    return static_cast<std::int64_t>(del.exec());
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

result<std::optional<company_row>> store::read_company() {
  try {
    if (auto ok = m_impl->check(false); !ok) return orl::unexpected(ok.error());
    auto l = m_impl->borrow();
    prepared q(l.conn(), "SELECT name, settings FROM company WHERE id = 1");
    // There is no company row until complete_setup has committed, so before that the result is an
    // empty optional and not an error.
    if (!q->executeStep()) return std::optional<company_row>{};
    return std::optional<company_row>(
        company_row{q->getColumn(0).getString(), q->getColumn(1).getString()});
  } catch (const std::exception& e) {
    return db_error(e, m_impl->file());
  }
}

}  // namespace orl::server
