#pragma once
// The application context type the window shell owns while it runs.

#if __has_include("orl/app_context/context.hpp")
#include "orl/app_context/context.hpp"
#else
namespace orl {
// Until the manifest library provides the real record, the context carries nothing.
struct app_context {};
}  // namespace orl
#endif
