#pragma once
// A directory of one test's own under /tmp, removed with everything in it when the test ends.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace orl::window_shell::testing_support {

class scratch_dir {
 public:
  explicit scratch_dir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    EXPECT_FALSE(m_path.empty()) << "mkdtemp failed for " << pattern;
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  // The engine's helper processes end a moment after their view and context are gone, and may
  // still be writing (Mesa's shader cache) while the tree is removed: the removal then meets a
  // directory that is not empty. A few retries cover that; a writer still there after seconds is a
  // process left behind, which is a fault of the test's own.
  ~scratch_dir() {
    if (m_path.empty()) return;
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
      ec.clear();
      std::filesystem::remove_all(m_path, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "could not remove " << m_path << ": " << ec.message()
                  << " (is a process started by the test still writing there?)";
  }

  const std::filesystem::path& path() const noexcept { return m_path; }
  std::string str() const { return m_path.string(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace orl::window_shell::testing_support
