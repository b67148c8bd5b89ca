// The fatal report's message for the engine's own error-level records.

#include "orl/window_shell/engine_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ws = orl::window_shell;

namespace {

TEST(engine_failure_message, says_what_happened) {
  struct row {
    const char* engine_text;
    const char* expected_part;
    const char* absent_part;
  };
  const row rows[] = {
      // The engine's line when a web process ends before it sent its id (WebKitGTK 2.50).
      {"readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary "
       "process crashed immediately. Investigate that instead!)",
       "a web process ended as it started", "an error of its own"},
      {"readPIDFromPeer:", "a web process ended as it started", "an error of its own"},
      // The same end in WebKitGTK 2.54's words (its sandboxed web processes).
      {"Connection: failed to receive credentials: Expecting to read a single byte for receiving "
       "credentials but read zero bytes",
       "a web process ended as it started", "an error of its own"},
      {"Connection: failed to receive credentials:", "a web process ended as it started",
       "an error of its own"},
      {"Connection: failed to send a message", "an error of its own: Connection: failed",
       "ended as it started"},
      // Anything else is named as the engine's own error, with its text.
      {"Unable to fork a new child process: Resource temporarily unavailable",
       "an error of its own: Unable to fork a new child process", "ended as it started"},
      {"the text readPIDFromPeer: later in a line", "an error of its own: the text",
       "ended as it started"},
      {"", "an error of its own", "ended as it started"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.engine_text);
    const std::string message = ws::engine_failure_message(r.engine_text);
    EXPECT_EQ(message.rfind("the web engine stopped the shell", 0), 0U) << message;
    EXPECT_NE(message.find(r.expected_part), std::string::npos) << message;
    EXPECT_EQ(message.find(r.absent_part), std::string::npos) << message;
  }
}

}  // namespace
