// A small Windows program that runs the backdrop routine against a real window (under wine in
// the Linux test build): every branch of the version decision with the real system calls behind
// it, and the running system's own version. Exit status 0 when every check holds.
#include <cstdio>

#include "backdrop_win32.hpp"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

HWND make_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"vorlix-backdrop-check";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"backdrop check", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

}  // namespace

int main() {
  using namespace vorlix;
  const Tint tint{18, 18, 18, 125};

  const WindowsVersion running = win32::query_windows_version();
  std::printf("running on %u.%u build %u\n", running.major, running.minor, running.build);
  check(running.major >= 5, "RtlGetVersion fills the version record");

  HWND hwnd = make_window();
  check(hwnd != nullptr, "a window to apply the backdrop to");

  check(win32::apply_backdrop_for_version(hwnd, tint, {6, 1, 7601}).ok(),
        "Windows 7: blur-behind, result ignored");
  check(win32::apply_backdrop_for_version(hwnd, tint, {10, 0, 17763}).ok(), "Windows 10 build 17763: accent");
  check(win32::apply_backdrop_for_version(hwnd, std::nullopt, {10, 0, 22631}).ok(),
        "Windows 11 without a tint: accent");
  for (WindowsVersion v :
       {WindowsVersion{6, 3, 9600}, WindowsVersion{10, 0, 17762}, WindowsVersion{6, 2, 9200}}) {
    Result<void> r = win32::apply_backdrop_for_version(hwnd, tint, v);
    check(!r.ok() && r.error().kind == ErrorKind::unsupported_version,
          "Windows 8, 8.1 and 10 before 1809: unsupported version");
  }

  Result<void> on_running = win32::apply_backdrop(hwnd, tint);
  const bool expect_ok = choose_win32_backdrop(running) != Win32Backdrop::unsupported;
  check(on_running.ok() == expect_ok, "the running system's version decides");

  Result<void> no_handle = win32::apply_backdrop(nullptr, tint);
  check(!no_handle.ok() && no_handle.error().kind == ErrorKind::no_window_handle,
        "no window: no window handle");

  if (hwnd != nullptr) DestroyWindow(hwnd);
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
