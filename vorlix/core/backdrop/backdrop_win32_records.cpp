// The Windows version decision and the records of the Win32 backdrop routine. Plain C++: the
// routine itself (vorlix/win32) is built by the mingw toolchain and uses these as they are.
#include "backdrop/win32_records.hpp"

namespace vorlix {

Win32Backdrop choose_win32_backdrop(const WindowsVersion& version) {
  if (version.major == 6 && version.minor == 1) return Win32Backdrop::blur_behind;
  // Windows 10 1809 is build 17763; Windows 11 builds are all higher, whatever the version says.
  if (version.build > 17762) return Win32Backdrop::accent;
  return Win32Backdrop::unsupported;
}

uint32_t pack_gradient_color(std::optional<Tint> tint) {
  if (!tint) return 0;
  return uint32_t{tint->red} | uint32_t{tint->green} << 8 | uint32_t{tint->blue} << 16 |
         uint32_t{tint->alpha} << 24;
}

AccentPolicy make_accent_policy(std::optional<Tint> tint) {
  return AccentPolicy{kAccentEnableBlurBehind, kAccentFlags, pack_gradient_color(tint), 0};
}

CompositionAttributeData make_composition_attribute(AccentPolicy& accent) {
  return CompositionAttributeData{kAttributeAccentPolicy, &accent, sizeof(AccentPolicy)};
}

}  // namespace vorlix
