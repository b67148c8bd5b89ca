#pragma once
// Errors are values: every fallible operation returns orl::result<T>.

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "orl/base/source_location.hpp"

namespace orl {

enum class error_kind {
  invalid_input,  // a value from outside failed a check
  parse,          // text did not parse
  io,             // the operating system refused a file or socket operation
  system,         // another operating-system failure (threads, processes)
  engine,         // GTK, WebKit or another library reported a failure
  internal,       // a broken invariant of our own
};

struct error {
  error_kind kind;
  std::string message;
  // Filled only for a fatal failure (orl::raise_fatal in fatal.hpp): the place that made it and,
  // when a backtrace was asked for, the call stack there. Its report shows them.
  source_location where{};
  std::vector<void*> trace{};
};

// One alias, so that moving to std::expected later is a one-line change.
template <class T>
using result = tl::expected<T, error>;

using unexpected = tl::unexpected<error>;

inline unexpected fail(error_kind kind, std::string message) {
  return unexpected(error{kind, std::move(message)});
}

}  // namespace orl
