/*
 * Carries either a value or an Error text. Result<T> keeps both in one variant and ok() reports
 * which one is held. Result<void> instead keeps a success flag next to an Error that is read only
 * on failure.
 */
#pragma once
// A small result type: a value or an error text. g++ 12 has no std::expected.
#include <string>
#include <utility>
#include <variant>

namespace vorlix {

struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  // The value is the variant's first alternative, so index 0 means success.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws std::bad_variant_access when an error is held, so check ok() first.
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  // Throws std::bad_variant_access on a successful result.
  const Error& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  // A default-built result is a success whose error stays empty.
  Result() = default;
  Result(Error e) : err_(std::move(e)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool ok_ = true;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace vorlix
