#pragma once
// The one way the host fails: a value or an Error. g++ 12 has no std::expected.
//
// An error is a kind and its text. Most failures are of kind `failed`, and their text is said
// as it is. The other kinds name a refusal or a step whose failure is reported in a fixed form
// around what it is about and the system's own text (a command, a path, a file step, the window
// backdrop); describe() writes that form, in one place for all of them. This header includes
// nothing but the standard library.
#include <string>
#include <utility>
#include <variant>

namespace vorlix {

enum class ErrorKind {
  failed,  // the text is the whole message
  // Refusals of the command channel; `subject` is what they are about.
  command_not_found,    // a command key or a command of a service
  command_not_allowed,  // a command key the permission set does not grant
  service_not_found,    // a service name
  window_not_found,     // a window label
  forbidden_path,       // a path no scope admits
  // A file step on `subject`; the text is the system's error text, `code` its errno.
  open_file,
  read_file,
  write_file,
  replace_file,  // putting a written file in the target's place
  file_changed,  // a file to be replaced is no longer the one that was read; the text says how
  file_metadata,
  // The window backdrop; the text is the routine's.
  unsupported_platform,  // the window belongs to a windowing system we have no routine for
  unsupported_version,   // a Windows version that offers neither blur-behind nor the accent
  no_window_handle,      // the native handle query failed; the text is the query's error
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;
  std::string subject = {};  // the path of a file step
  int code = 0;              // the errno of a file step, when the system gave one
};

// The text the error is reported with:
//   failed                the message
//   command_not_found     Command SUBJECT not found
//   command_not_allowed   Command SUBJECT not allowed by ACL
//   service_not_found     plugin SUBJECT not found
//   window_not_found      window SUBJECT not found
//   forbidden_path        forbidden path: SUBJECT
//   open_file             failed to open file at path: SUBJECT with error: MESSAGE
//   read_file             failed to read file at path: SUBJECT with error: MESSAGE
//   write_file            failed to write bytes to file at path: SUBJECT with error: MESSAGE
//   replace_file          failed to replace file at path: SUBJECT with error: MESSAGE
//   file_changed          the file at path: SUBJECT MESSAGE
//   file_metadata         failed to get metadata of path: SUBJECT with error: MESSAGE
//   unsupported_platform  unsupported platform (MESSAGE)
//   unsupported_version   unsupported Windows version (MESSAGE)
//   no_window_handle      no window handle (MESSAGE)
std::string describe(const Error& error);

// The system's text for an errno, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

inline Error make_error(std::string message) { return Error{ErrorKind::failed, std::move(message)}; }
// A refusal of one of the channel's kinds about `subject`.
inline Error make_error(ErrorKind kind, std::string subject) { return Error{kind, {}, std::move(subject)}; }
// A failed system call of a file step; the path is added where it is known.
inline Error os_error(ErrorKind kind, int code, std::string subject = {}) {
  return Error{kind, os_error_text(code), std::move(subject), code};
}

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }
  Error& error() { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return err_; }
  Error& error() { return err_; }

 private:
  Error err_;
  bool ok_ = true;
};

}  // namespace vorlix
