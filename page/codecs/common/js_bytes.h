// Copying the page's byte arguments into module memory.
//
// embind's own std::string binding copies a typed array one element at a time; for a
// 20-megapixel RGBA image that alone costs a tenth of an encoding. Here the bytes arrive as a
// JS value and are copied with one TypedArray.set into a buffer the module owns.
#pragma once

#include <emscripten/val.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <algorithm>
#include <utility>

namespace rivello {

// A malloc'd copy of the argument's bytes. malloc, not std::string: the modules are built
// without C++ exceptions, so a failing std::string allocation would abort the whole module,
// while a refused malloc only fails the call.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ~Bytes() { std::free(data_); }

  static std::optional<Bytes> allocate(size_t size) {
    Bytes b;
    b.data_ = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (b.data_ == nullptr) {
      return std::nullopt;
    }
    b.size_ = size;
    return b;
  }

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// embind hands a JS string over as UTF-8; a byte string has every character below 256, which
// UTF-8 writes as one byte or as 0xC2/0xC3 plus one more. Anything above 255 is not a byte.
inline std::optional<Bytes> latin1_from_utf8(const std::string& utf8) {
  std::optional<Bytes> out = Bytes::allocate(utf8.size());
  if (!out) {
    return std::nullopt;
  }
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out->data()[n++] = static_cast<char>(b);
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      out->data()[n++] = static_cast<char>(((b & 0x1F) << 6) | (next & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  std::optional<Bytes> exact = Bytes::allocate(n);
  if (exact) {
    std::copy(out->data(), out->data() + n, exact->data());
  }
  return exact;
}

// Accepts an ArrayBuffer, any typed array or DataView (its bytes), or a byte string (one byte
// per character, each below 256). Anything else, or bytes that do not fit, give nothing.
inline std::optional<Bytes> copy_bytes(const emscripten::val& value) {
  using emscripten::val;
  if (value.isString()) {
    return latin1_from_utf8(value.as<std::string>());
  }
  val bytes = val::undefined();
  if (value.instanceof(val::global("ArrayBuffer"))) {
    bytes = val::global("Uint8Array").new_(value);
  } else if (val::global("ArrayBuffer").call<bool>("isView", value)) {
    bytes = val::global("Uint8Array").new_(value["buffer"], value["byteOffset"], value["byteLength"]);
  } else {
    return std::nullopt;
  }
  std::optional<Bytes> out = Bytes::allocate(bytes["length"].as<size_t>());
  if (!out) {
    return std::nullopt;
  }
  // The view of module memory is taken after the allocation, which may have grown the memory.
  val(emscripten::typed_memory_view(out->size(), reinterpret_cast<uint8_t*>(out->data())))
      .call<void>("set", bytes);
  return out;
}

}  // namespace rivello
