#pragma once
// The navigation guard: the main window's web view may go only to its public origin.

#include "orl/url/url.hpp"

namespace orl::shell {

class navigation_guard {
 public:
  // Keeps its own copy of the public origin for as long as the guard lives.
  explicit navigation_guard(orl::url::origin public_origin)
      : m_public_origin(std::move(public_origin)) {}

  // True only when the target's origin (WHATWG URL, section 4.7 "origin") equals the public
  // origin; every opaque origin is refused.
  bool operator()(const orl::url::url& target) const;

 private:
  orl::url::origin m_public_origin;
};

}  // namespace orl::shell
