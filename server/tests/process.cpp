/*
 * Starts child programs with fork and execv and collects what they print through a pipe. A
 * server_process lives across calls: the constructor starts the child, wait_for_line pulls output
 * into a buffer while searching it, and the destructor kills and reaps a child that wait has not
 * reaped. m_reaped ties these together, since a pid may be reused once its child is reaped.
 * run_to_end does the whole cycle in one call for programs expected to finish. Reads sit in poll
 * against a steady-clock deadline, so a silent child does not hold one up for good.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orl::server::testing {

namespace {

// The pointers refer into args, which must outlive the result unchanged; execv needs the closing
// null.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

server_process::server_process(const std::vector<std::string>& args,
                               const std::filesystem::path& stderr_file) {
  int out[2];
  // Close-on-exec covers these originals; dup2 clears the flag on its copies, so the executed
  // program keeps only those.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) throw std::runtime_error("cannot open " + stderr_file.string());
  // Built before fork so that the child does not allocate, which could deadlock on a heap lock
  // held by another thread.
  auto argv = argv_of(args);
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err);
  m_stdout = out[0];
}

server_process::~server_process() {
  if (!m_reaped && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (m_stdout >= 0) ::close(m_stdout);
}

std::string server_process::wait_for_line(const std::string& prefix, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Complete lines not yet looked at.
    for (;;) {
      // A line counts once its newline has arrived; a partial tail stays buffered until a later
      // read completes it. Lines that do not match are consumed too, so a later call will not find
      // them, though output() still has them.
      auto end = m_output.find('\n', m_consumed);
      if (end == std::string::npos) break;
      std::string line = m_output.substr(m_consumed, end - m_consumed);
      m_consumed = end + 1;
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{m_stdout, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    char buf[4096];
    ssize_t got = ::read(m_stdout, buf, sizeof buf);
    if (got <= 0) return {};
    m_output.append(buf, static_cast<std::size_t>(got));
  }
}

void server_process::signal(int sig) {
  if (!m_reaped) ::kill(m_pid, sig);
}

int server_process::wait(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_reaped = true;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "VmRSS:   5120 kB" leaves "   5120 kB" after the six-character label; stol skips the blanks
    // and stops at the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::pair<int, std::string> run_to_end(const std::vector<std::string>& args,
                                       unsigned long file_size_limit,
                                       std::chrono::seconds timeout) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto argv = argv_of(args);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (file_size_limit > 0) {
      rlimit limit{file_size_limit, file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // As a shell's ulimit -f leaves it: a write past the limit kills unless the program
      // ignores the signal itself.
      ::signal(SIGXFSZ, SIG_DFL);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A program that was meant to end but serves instead must fail the test, not hang it.
      ::kill(pid, SIGKILL);
      text += "\n[still running after " + std::to_string(timeout.count()) + " s: killed]\n";
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    // A poll timeout or an interrupted call goes back to the deadline check, which does the
    // killing.
    if (ready <= 0) continue;
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    // Zero means that no write end is open any more, which is why the parent closed its own copy
    // first.
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, text};
}

}  // namespace orl::server::testing
