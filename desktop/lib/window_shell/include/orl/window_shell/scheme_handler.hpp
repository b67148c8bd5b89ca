#pragma once
// A custom URI scheme of the web environment. The environment registers each of its schemes once
// on every web context it makes, with the first web view that uses the context; a new scheme is a
// new handler added to the environment, and the web view's creation does not change.

#include <string_view>

#include "orl/window_shell/window.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orl::window_shell {

class scheme_handler {
 public:
  scheme_handler() = default;
  scheme_handler(const scheme_handler&) = delete;
  scheme_handler& operator=(const scheme_handler&) = delete;
  virtual ~scheme_handler() = default;

  // The scheme's name, as URLs spell it.
  virtual std::string_view scheme() const noexcept = 0;

  // Registers the scheme's answers and its security marks on `context`, whose first web view
  // starts at `first_view`. What the handler keeps must outlive the context. Main thread only.
  virtual void register_on(WebKitWebContext* context, const window_url& first_view) = 0;
};

}  // namespace orl::window_shell
