#pragma once
#include "vorlix/app/config.hpp"

namespace rivello {

// The program's built-in configuration. Nothing is read from outside the program.
vorlix::Config make_config();

}  // namespace rivello
