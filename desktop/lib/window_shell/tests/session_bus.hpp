#pragma once
// A session bus of one test's own: a dbus-daemon without service directories, listening in a
// scratch directory. While it lives, it is the session bus of this process and of the processes it
// starts; the address there was before comes back when it ends.

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "scratch_dir.hpp"

namespace orl::window_shell::testing_support {

// Sets an environment variable while it lives, then puts back what it was (or unsets it).
class env_override {
 public:
  env_override(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  env_override(const env_override&) = delete;
  env_override& operator=(const env_override&) = delete;
  ~env_override() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Starts `argv` (searched in PATH, not reaped by GLib) with pipes to its standard input and from
// its standard output where `in` and `out` ask for them; throws with GLib's message on failure.
inline GPid spawn(const char** argv, int* in, int* out) {
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
          nullptr, &pid, in, out, nullptr, &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  return pid;
}

// One line a child writes to `fd`, waiting at most 30 s for it.
inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  pollfd watched{fd, POLLIN, 0};
  while (poll(&watched, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

class session_bus {
 public:
  // Throws when the bus does not start.
  explicit session_bus(const std::string& prefix) : m_scratch(prefix) {
    if (m_scratch.path().empty()) throw std::runtime_error("mkdtemp");
    const std::string dir = m_scratch.path().string();
    const std::string config = dir + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    const std::string config_arg = "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", "--nofork", "--print-address=1", config_arg.c_str(),
                          nullptr};
    int out = -1;
    m_bus = spawn(argv, nullptr, &out);
    m_address = read_line(out);
    close(out);
    if (m_address.empty()) {
      stop();
      throw std::runtime_error("the test bus did not start");
    }
    m_session.emplace("DBUS_SESSION_BUS_ADDRESS", m_address);
  }
  session_bus(const session_bus&) = delete;
  session_bus& operator=(const session_bus&) = delete;
  ~session_bus() { stop(); }

  const std::string& address() const noexcept { return m_address; }

 private:
  void stop() noexcept {
    if (m_bus <= 0) return;
    kill(m_bus, SIGTERM);
    waitpid(m_bus, nullptr, 0);
    m_bus = 0;
  }

  // Declared first, so that it goes last, after the bus that listens in it has ended.
  scratch_dir m_scratch;
  std::optional<env_override> m_session;
  std::string m_address;
  GPid m_bus = 0;
};

}  // namespace orl::window_shell::testing_support
