// The Win32 backdrop routine: DWM blur-behind on Windows 7, the window-composition accent (found
// in user32 at run time, it is not in any import library) on Windows 10 1809 and later.
#include "backdrop_win32.hpp"

#include <dwmapi.h>

extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace vorlix::win32 {
namespace {

static_assert(sizeof(OSVERSIONINFOEXW) == 284);
static_assert(sizeof(CompositionAttributeData) == 3 * sizeof(void*));

using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, CompositionAttributeData*);

void enable_blur_behind(HWND hwnd) {
  DWM_BLURBEHIND blur{};
  blur.dwFlags = kBlurBehindEnableFlag;  // DWM_BB_ENABLE
  blur.fEnable = TRUE;
  blur.hRgnBlur = nullptr;
  blur.fTransitionOnMaximized = FALSE;
  // A failure leaves the window without blur; start-up goes on regardless.
  (void)DwmEnableBlurBehindWindow(hwnd, &blur);
}

void set_blur_accent(HWND hwnd, std::optional<Tint> tint) {
  HMODULE user32 = LoadLibraryA("user32.dll");
  if (user32 == nullptr) return;
  auto set_attribute = reinterpret_cast<SetWindowCompositionAttributeFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
  if (set_attribute == nullptr) return;
  AccentPolicy accent = make_accent_policy(tint);
  CompositionAttributeData data = make_composition_attribute(accent);
  (void)set_attribute(hwnd, &data);
}

}  // namespace

WindowsVersion query_windows_version() {
  OSVERSIONINFOEXW info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info));
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

Result<void> apply_backdrop_for_version(HWND hwnd, std::optional<Tint> tint,
                                          const WindowsVersion& version) {
  switch (choose_win32_backdrop(version)) {
    case Win32Backdrop::blur_behind:
      enable_blur_behind(hwnd);  // the tint has no part in it
      return {};
    case Win32Backdrop::accent:
      set_blur_accent(hwnd, tint);
      return {};
    case Win32Backdrop::unsupported:
      break;
  }
  return unsupported_version_failure();
}

Result<void> apply_backdrop(HWND hwnd, std::optional<Tint> tint) {
  if (hwnd == nullptr) {
    return no_window_handle_failure(HandleError::unavailable);
  }
  return apply_backdrop_for_version(hwnd, tint, query_windows_version());
}

}  // namespace vorlix::win32
