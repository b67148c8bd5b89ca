#pragma once
// The asset bundle compiled into the executable (target orl_bundle_data).

#include "orl/assets/bundle.hpp"

namespace orl::assets {

// The one bundle of the web client's build; constant data, valid for the life of the process.
const bundle& embedded_bundle();

}  // namespace orl::assets
