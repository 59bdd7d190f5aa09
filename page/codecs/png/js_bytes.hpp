// Moving bytes between JavaScript typed arrays and module memory.
#pragma once

#include <emscripten/val.h>

#include "buffer.hpp"

namespace rivello::png {

// Copies a Uint8Array into `out`; false when it is empty or memory runs out.
inline bool copy_in(const emscripten::val& bytes, ByteBuffer& out) {
  const size_t n = bytes["length"].as<size_t>();
  if (n == 0 || !out.resize(n)) return false;
  emscripten::val(emscripten::typed_memory_view(n, out.data())).call<void>("set", bytes);
  return true;
}

// A new JavaScript typed array (`type`, e.g. "Uint8Array") holding a copy of the bytes, with a
// buffer of its own sized to them.
inline emscripten::val copy_out(const char* type, const uint8_t* data, size_t n) {
  return emscripten::val::global(type).new_(emscripten::typed_memory_view(n, data));
}

}  // namespace rivello::png
