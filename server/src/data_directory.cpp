#include "data_directory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orl::server {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

result<void> write_setup_marker(const fs::path& data_dir) {
  const fs::path marker = data_dir / setup_marker_name;
  if (present(marker)) return {};
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return orl::fail(error_kind::io,
                     "cannot write " + marker.string() + ": " + std::strerror(errno));
  }
  static constexpr char text[] =
      "Setup of this installation was completed. While this file exists the server refuses to "
      "start with a new, empty database here (see --reset).\n";
  const bool written = ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(marker.c_str());
    return orl::fail(error_kind::io, "cannot write " + marker.string());
  }
  return {};
}

result<void> check_fresh_database(const fs::path& data_dir, bool reset) {
  const fs::path db = data_dir / database_file_name;
  std::error_code ec;
  // An empty file is a database that was never written (SQLite makes a new one from it).
  if (present(db) && fs::file_size(db, ec) > 0) return {};
  const fs::path marker = data_dir / setup_marker_name;
  std::vector<std::string> signs;
  if (present(data_dir / "tls" / "ca.pem")) signs.push_back("a development CA (tls/ca.pem)");
  if (present(marker)) signs.push_back("the marker of a completed setup (" + marker.string() + ")");
  // Journal files without their database belong to one that is gone: SQLite would replay them
  // into the new one.
  auto drop_journals = [&] {
    if (present(db)) return;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      fs::remove(db.string() + suffix, ec);
  };
  if (signs.empty()) {
    drop_journals();
    return {};
  }
  if (!reset) {
    std::string found = signs.front();
    if (signs.size() > 1) found += " and " + signs.back();
    return orl::fail(error_kind::invalid_input,
                     "the data directory " + data_dir.string() + " holds " + found +
                         " but no database " + db.string() +
                         ": it may have been deleted or moved. Restore it, or start once with "
                         "--reset to begin with a new, empty database (setup is then open to "
                         "whoever reaches the server first)");
  }
  fs::remove(marker, ec);
  drop_journals();
  return {};
}

start_files::start_files(const fs::path& data_dir) {
  const fs::path db = data_dir / database_file_name;
  const fs::path tls = data_dir / "tls";
  std::vector<fs::path> candidates{data_dir, data_dir / setup_marker_name, tls};
  for (const char* name : {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"}) {
    candidates.push_back(tls / name);
    candidates.push_back(tls / (std::string(name) + ".tmp"));
  }
  const bool new_database = !present(db);
  candidates.push_back(db);
  // The journal files go only together with a database made by this start: beside an existing
  // database they may hold its committed changes.
  if (new_database) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      candidates.push_back(fs::path(db.string() + suffix));
  }
  for (auto& p : candidates) {
    if (!present(p)) m_new.push_back(std::move(p));
  }
}

start_files::~start_files() {
  if (m_keep) return;
  std::error_code ec;
  // Files first, then the directories (only when empty).
  for (auto it = m_new.rbegin(); it != m_new.rend(); ++it)
    fs::remove(*it, ec);
}

}  // namespace orl::server
