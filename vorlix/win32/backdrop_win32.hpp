#pragma once
// The backdrop routine for Win32 windows.
#include <windows.h>

#include <optional>

#include "backdrop/win32_records.hpp"
#include "vorlix/backdrop/backdrop.hpp"

namespace vorlix::win32 {

// Major, minor and build number as RtlGetVersion reports them (it does not lie for
// compatibility the way GetVersionEx does).
WindowsVersion query_windows_version();

// Blur behind the window on Windows 7, the blur accent with the tint on Windows 10 from build
// 17763 and on Windows 11, the unsupported-version failure on anything else.
Result<void> apply_backdrop(HWND hwnd, std::optional<Tint> tint);

// The same for a given version; apply_backdrop passes the running system's.
Result<void> apply_backdrop_for_version(HWND hwnd, std::optional<Tint> tint, const WindowsVersion& version);

}  // namespace vorlix::win32
