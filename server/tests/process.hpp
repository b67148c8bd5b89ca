#pragma once
// The real orlendis-server executable as a child process, for tests that need signals or kill -9.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orl::server::testing {

class server_process {
 public:
  // Starts the executable with args; its standard error goes to stderr_file.
  server_process(const std::vector<std::string>& args, const std::filesystem::path& stderr_file);
  ~server_process();  // kills and reaps the child if it still runs
  server_process(const server_process&) = delete;
  server_process& operator=(const server_process&) = delete;

  // Reads standard output until a line starting with prefix; returns the rest of that line, or
  // empty on end of output or timeout.
  std::string wait_for_line(const std::string& prefix,
                            std::chrono::seconds timeout = std::chrono::seconds(60));
  // All standard output read so far.
  const std::string& output() const { return m_output; }

  void signal(int sig);
  // Waits for the child to end; returns its wait status, or -1 on timeout.
  int wait(std::chrono::seconds timeout = std::chrono::seconds(60));
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  bool m_reaped = false;
  std::string m_output;
  std::size_t m_consumed = 0;
};

// Resident memory of a process in KiB (VmRSS in /proc), or -1 when it cannot be read.
long rss_kib(pid_t pid);

// Runs the executable to completion; returns {wait status, standard output + standard error}.
// A non-zero file_size_limit caps the size of every file it writes (RLIMIT_FSIZE, as ulimit -f
// does, with SIGXFSZ at its default action). One still running after timeout is killed, and the
// text says so.
std::pair<int, std::string> run_to_end(const std::vector<std::string>& args,
                                       unsigned long file_size_limit = 0,
                                       std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace orl::server::testing
