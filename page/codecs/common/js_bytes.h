// Moving bytes between the page's JavaScript values and module memory.
//
// embind's own std::string binding copies a typed array one element at a time; for a
// 20-megapixel RGBA image that alone costs a tenth of an encoding. Here the bytes arrive as a
// JS value and are copied with one TypedArray.set into a buffer the module owns, and leave the
// same way.
#pragma once

#include <emscripten/val.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_buffer.h"

namespace rivello {

// embind hands a JS string over as UTF-8; a byte string has every character below 256, which
// UTF-8 writes as one byte or as 0xC2/0xC3 plus one more. Anything above 255 is not a byte.
inline bool latin1_from_utf8(const std::string& utf8, ByteBuffer& out) {
  if (!out.resize(utf8.size())) {
    return false;
  }
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.data()[n++] = b;
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      out.data()[n++] = static_cast<uint8_t>(((b & 0x1F) << 6) | (next & 0x3F));
    } else {
      return false;
    }
  }
  return out.resize(n);
}

// Copies the argument's bytes into `out`: an ArrayBuffer, any typed array or DataView (its own
// bytes, from its byteOffset), or a byte string (one byte per character, each below 256). False
// for anything else, or when the bytes do not fit.
inline bool copy_bytes(const emscripten::val& value, ByteBuffer& out) {
  using emscripten::val;
  if (value.isString()) {
    return latin1_from_utf8(value.as<std::string>(), out);
  }
  val bytes = val::undefined();
  if (value.instanceof(val::global("ArrayBuffer"))) {
    bytes = val::global("Uint8Array").new_(value);
  } else if (val::global("ArrayBuffer").call<bool>("isView", value)) {
    bytes = val::global("Uint8Array").new_(value["buffer"], value["byteOffset"], value["byteLength"]);
  } else {
    return false;
  }
  if (!out.resize(bytes["length"].as<size_t>())) {
    return false;
  }
  // The view of module memory is taken after the allocation, which may have grown the memory.
  val(emscripten::typed_memory_view(out.size(), out.data())).call<void>("set", bytes);
  return true;
}

// A new JavaScript typed array (`type`: "Uint8Array" or "Uint8ClampedArray") holding a copy of
// the bytes, over a buffer of its own sized to them.
inline emscripten::val copy_out(const char* type, const uint8_t* data, size_t size) {
  emscripten::val out = emscripten::val::global(type).new_(size);
  out.call<void>("set", emscripten::val(emscripten::typed_memory_view(size, data)));
  return out;
}

// The answer of a decoder: { data: Uint8ClampedArray, width, height }, a copy of the pixels.
inline emscripten::val copy_out(const RgbaImage& image) {
  emscripten::val out = emscripten::val::object();
  out.set("data", copy_out("Uint8ClampedArray", image.pixels.data(), image.pixels.size()));
  out.set("width", image.width);
  out.set("height", image.height);
  return out;
}

}  // namespace rivello
