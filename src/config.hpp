#pragma once
#include "vorlix/config.hpp"

namespace rivello {

// The program's built-in configuration. Nothing is read from outside the program.
vorlix::Config make_config();

}  // namespace rivello
