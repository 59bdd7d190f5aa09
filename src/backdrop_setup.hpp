#pragma once
// The start-up hook: gives the window `main` its blurred, tinted backdrop.
#include <optional>

#include "vorlix/app/app.hpp"
#include "vorlix/backdrop/backdrop.hpp"
#include "vorlix/app/result.hpp"

namespace rivello {

// Dark and translucent: the page's white layers sit on it.
inline constexpr vorlix::Tint kBackdropTint{18, 18, 18, 125};

// The one sentence that every backdrop failure is reported under, before ": " and the failure.
extern const char* const kBackdropFailureMessage;

using BackdropRoutine = vorlix::Result<void> (*)(vorlix::Window&, std::optional<vorlix::Tint>);

// The hook with the backdrop routine passed in, so that test builds of the host can stand in
// their own. Returns success or ends the process (status 101); it never returns an error.
vorlix::Result<void> run_setup_hook(vorlix::App& app, BackdropRoutine apply);

// What main installs: run_setup_hook with vorlix::apply_backdrop.
vorlix::Result<void> setup_hook(vorlix::App& app);

}  // namespace rivello

using rivello::setup_hook;
