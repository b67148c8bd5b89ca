#include "navigation_guard.hpp"

namespace orl::shell {

bool navigation_guard::operator()(const orl::url::url& target) const {
  // A computed opaque origin is new and equals nothing else, so it never matches.
  const orl::url::origin origin = target.get_origin();
  return !origin.is_opaque() && origin == m_public_origin;
}

}  // namespace orl::shell
