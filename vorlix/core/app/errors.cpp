// The texts of errors: the one place that words a failure from its kind and the system's text.
#include <cstring>

#include "vorlix/app/result.hpp"

namespace vorlix {

// For code 2 this gives the system's text for it followed by " (os error 2)".
std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Each kind has a fixed wording around subject and message, and failed returns the message alone.
// file_step puts the prefix, the path from subject, then " with error: " and the message:
// open_file with subject "/a" and message "denied" gives "failed to open file at path: /a with
// error: denied".
std::string describe(const Error& error) {
  auto file_step = [&](const char* what) { return what + error.subject + " with error: " + error.message; };
  switch (error.kind) {
    case ErrorKind::failed:
      return error.message;
    case ErrorKind::command_not_found:
      return "Command " + error.subject + " not found";
    case ErrorKind::command_not_allowed:
      return "Command " + error.subject + " not allowed by ACL";
    case ErrorKind::service_not_found:
      return "plugin " + error.subject + " not found";
    case ErrorKind::window_not_found:
      return "window " + error.subject + " not found";
    case ErrorKind::forbidden_path:
      return "forbidden path: " + error.subject;
    case ErrorKind::open_file:
      return file_step("failed to open file at path: ");
    case ErrorKind::read_file:
      return file_step("failed to read file at path: ");
    case ErrorKind::write_file:
      return file_step("failed to write bytes to file at path: ");
    case ErrorKind::replace_file:
      return file_step("failed to replace file at path: ");
    case ErrorKind::file_changed:
      return "the file at path: " + error.subject + " " + error.message;
    case ErrorKind::file_metadata:
      return file_step("failed to get metadata of path: ");
    case ErrorKind::unsupported_platform:
      return "unsupported platform (" + error.message + ")";
    case ErrorKind::unsupported_version:
      return "unsupported Windows version (" + error.message + ")";
    case ErrorKind::no_window_handle:
      return "no window handle (" + error.message + ")";
  }
  // Reached only for a kind value outside the listed cases.
  return error.message;
}

}  // namespace vorlix
