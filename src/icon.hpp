#pragma once
#include "vorlix/app/app.hpp"
#include "vorlix/app/result.hpp"

namespace rivello {

// The 32 by 32 RGBA window icon, decoded from the embedded icons/32x32.png.
vorlix::Result<vorlix::Icon> window_icon();

}  // namespace rivello
