// How a module function fails, the same in every codec module: it answers null, and the
// module's lastError() gives the cause until the next call, or "" when the module names none.
// The page's registry turns that into the one error it throws. Nothing is thrown inside a module:
// a throw through the libraries' frames would skip their clean-up.
#pragma once

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

namespace rivello {

inline std::string& last_error() {
  static std::string message;
  return message;
}

// Every module function starts with this: the previous call's failure is forgotten.
inline void begin_call() { last_error().clear(); }

// Records why the call failed and gives its answer. An empty text names no cause.
inline emscripten::val fail(const char* cause = "") {
  last_error() = cause;
  return emscripten::val::null();
}

// Binds lastError() in the module being defined; called from its EMSCRIPTEN_BINDINGS block.
inline void bind_last_error() {
  emscripten::function("lastError", +[]() -> std::string { return last_error(); });
}

}  // namespace rivello
