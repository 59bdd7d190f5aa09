#pragma once
// The window backdrop: the desktop behind a window shows through blurred, under a translucent
// tint. One entry point, apply_backdrop, with one implementation per windowing system; the
// decisions and record layouts that the Win32 routine needs are plain functions, so they build
// and are tested everywhere. This header includes nothing but the standard library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vorlix/result.hpp"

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

// --- The Win32 routine's decisions and records -------------------------------------------------

// What the Windows version allows.
enum class Win32Backdrop {
  blur_behind,  // Windows 7: DwmEnableBlurBehindWindow
  accent,       // Windows 10 from build 17763, and Windows 11: the composition accent
  unsupported,
};

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

Win32Backdrop choose_win32_backdrop(const WindowsVersion& version);

// red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; 0 without a tint.
uint32_t pack_gradient_color(std::optional<Tint> tint);

// The accent record that SetWindowCompositionAttribute reads.
struct AccentPolicy {
  uint32_t accent_state = 0;
  uint32_t accent_flags = 0;
  uint32_t gradient_color = 0;
  uint32_t animation_id = 0;
};
static_assert(sizeof(AccentPolicy) == 16);

// The composition attribute record: attribute, address and size of its data.
struct CompositionAttributeData {
  uint32_t attribute = 0;
  void* data = nullptr;
  std::size_t size = 0;
};

inline constexpr uint32_t kAccentEnableBlurBehind = 3;
inline constexpr uint32_t kAccentFlags = 2;
inline constexpr uint32_t kAttributeAccentPolicy = 19;
// Blur-behind record: only the enable flag is valid.
inline constexpr uint32_t kBlurBehindEnableFlag = 1;

AccentPolicy make_accent_policy(std::optional<Tint> tint);
// The record pointing at `accent`, which must outlive it.
CompositionAttributeData make_composition_attribute(AccentPolicy& accent);

}  // namespace vorlix
