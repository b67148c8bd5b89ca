#pragma once
// The data directory's files at start-up: whether a fresh database may be made there, the marker
// of a completed setup, and the removal of what a failed start made.

#include <filesystem>
#include <string>
#include <vector>

#include <orl/base/result.hpp>

namespace orl::server {

inline constexpr const char* database_file_name = "orlendis.db";
inline constexpr const char* setup_marker_name = "setup-complete";

// Written once setup has completed; it outlives a database that goes missing, so that a restart
// does not silently open a fresh, unclaimed installation.
result<void> write_setup_marker(const std::filesystem::path& data_dir);

// Refuses to make a new database in a directory that shows an earlier one existed (a development
// CA or the setup marker, but no database file), unless reset is set; with reset the marker goes.
result<void> check_fresh_database(const std::filesystem::path& data_dir, bool reset);

// Remembers which of the start-up files do not exist yet; unless kept, its destructor removes
// those that the start made (a failed first start leaves nothing behind).
class start_files {
 public:
  explicit start_files(const std::filesystem::path& data_dir);
  ~start_files();
  start_files(const start_files&) = delete;
  start_files& operator=(const start_files&) = delete;
  void keep() { m_keep = true; }

 private:
  std::vector<std::filesystem::path> m_new;  // in creation order
  bool m_keep = false;
};

}  // namespace orl::server
