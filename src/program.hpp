#pragma once
// The program's wiring: what it is made of, written once. The product (main.cpp) and every test
// build of it are wired by this function.
#include "vorlix/app/app.hpp"
#include "vorlix/services/services.hpp"

namespace rivello {

// Registers into the builder, in this order: the file-system service, the shell service opening
// addresses with `open_uri`, handle_command for bare commands, and the program's permission set;
// `hook` runs once the windows exist. The product passes setup_hook and the desktop's opener.
void wire(vorlix::Builder& builder, vorlix::SetupHook hook, vorlix::UriOpener open_uri);

}  // namespace rivello
