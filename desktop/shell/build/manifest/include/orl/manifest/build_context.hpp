#pragma once
// Building the application context from the compiled-in manifest.

#include "orl/app_context/context.hpp"

namespace orl {

// Builds the complete application context around `bundle` (not owned; constant data of the
// executable). Called once, on the context thread. The compiled-in address and version always
// parse; if one ever does not, this throws the fatal failure (orl::throw_fatal), so that the
// context thread ends abnormally.
orl::app_context build_app_context(const orl::assets::bundle* bundle);

}  // namespace orl
