#pragma once
#include "vorlix/app/app.hpp"

namespace rivello {

// The application context, in this order: configuration, asset set, window icon and package
// information. Every input is a constant of the
// program; a failure here is a broken build and ends the process.
vorlix::Context make_context();

}  // namespace rivello
