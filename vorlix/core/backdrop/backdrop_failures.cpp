// The failure texts of apply_backdrop, shared by every windowing system's routine.
#include "vorlix/backdrop/backdrop.hpp"

namespace vorlix {

// Both enumerators are handled. The trailing return gives "unavailable" for any other value cast
// into the enum.
const char* to_string(HandleError error) {
  switch (error) {
    case HandleError::not_supported:
      return "not supported";
    case HandleError::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

Error unsupported_platform_failure() {
  return {ErrorKind::unsupported_platform,
          "the backdrop effect is supported only on Windows, X11 and Wayland windows"};
}

Error unsupported_version_failure() {
  return {ErrorKind::unsupported_version,
          "the backdrop effect is available only on Windows 7, Windows 10 version 1809 or newer "
          "and Windows 11"};
}

// The message is only the handle error's text, for example "not supported".
Error no_window_handle_failure(HandleError error) { return {ErrorKind::no_window_handle, to_string(error)}; }

}  // namespace vorlix
