#pragma once
// The decisions and record layouts of the Win32 backdrop routine (vorlix/win32), as plain
// functions and records, so that they build and are tested everywhere. Standard library only:
// the mingw toolchain builds them with the routine.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vorlix/backdrop/backdrop.hpp"

namespace vorlix {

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
