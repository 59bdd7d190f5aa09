// The failure texts of apply_backdrop, shared by every windowing system's routine.
#include "vorlix/backdrop.hpp"

namespace vorlix {

const char* to_string(HandleError error) {
  switch (error) {
    case HandleError::not_supported:
      return "not supported";
    case HandleError::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

BackdropFailure unsupported_platform_failure() {
  return {BackdropFailureKind::unsupported_platform,
          "the backdrop effect is supported only on Windows, X11 and Wayland windows"};
}

BackdropFailure unsupported_version_failure() {
  return {BackdropFailureKind::unsupported_version,
          "the backdrop effect is available only on Windows 7, Windows 10 version 1809 or newer "
          "and Windows 11"};
}

BackdropFailure no_window_handle_failure(HandleError error) {
  return {BackdropFailureKind::no_window_handle, to_string(error)};
}

std::string describe(const BackdropFailure& failure) {
  const char* kind = "no window handle";
  switch (failure.kind) {
    case BackdropFailureKind::unsupported_platform:
      kind = "unsupported platform";
      break;
    case BackdropFailureKind::unsupported_version:
      kind = "unsupported Windows version";
      break;
    case BackdropFailureKind::no_window_handle:
      break;
  }
  return std::string(kind) + " (" + failure.text + ")";
}

}  // namespace vorlix
