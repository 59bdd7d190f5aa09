#pragma once
// The window backdrop: the desktop behind a window shows through blurred, under a translucent
// tint. One entry point, apply_backdrop, with one implementation per windowing system (the
// Win32 routine's decisions and records: core/backdrop/win32_records.hpp). This header includes
// nothing but the standard library.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vorlix/app/result.hpp"

namespace vorlix {

class Window;

// A tint colour, straight (not premultiplied) alpha.
struct Tint {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;
};

// Why a native handle query failed.
enum class HandleError {
  not_supported,  // the window has no native window of a kind we can name
  unavailable,    // the native window does not exist (yet) or the query could not be answered
};

const char* to_string(HandleError error);

// The failures of apply_backdrop (kinds unsupported_platform, unsupported_version and
// no_window_handle), with their fixed texts; describe() words them as "unsupported platform
// (...)", "no window handle (unavailable)", ...
Error unsupported_platform_failure();
Error unsupported_version_failure();
Error no_window_handle_failure(HandleError error);

// Applies the backdrop to the window. The tint is optional; without one the blur shows untinted
// where the windowing system blurs, and nothing changes where it does not.
Result<void> apply_backdrop(Window& window, std::optional<Tint> tint);

}  // namespace vorlix
