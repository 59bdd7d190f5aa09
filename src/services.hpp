#pragma once
// The services the program registers on the builder, in this order.
#include "vorlix/services.hpp"

namespace rivello {

inline vorlix::Service fs_service() { return vorlix::fs_service(); }
inline vorlix::Service shell_service() { return vorlix::shell_service(); }

}  // namespace rivello
