// The one byte buffer of the codec glue: input copies, pixels and written files.
//
// It grows on malloc/realloc, and growth can fail without aborting: the modules are built without
// C++ exceptions, so a refused std::vector or std::string allocation would abort the whole
// module, while a refused realloc only fails the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rivello {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    return *this;
  }
  ~ByteBuffer() { std::free(data_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  bool reserve(size_t n) {
    if (n <= capacity_) return true;
    void* p = std::realloc(data_, n);
    if (p == nullptr) return false;
    data_ = static_cast<uint8_t*>(p);
    capacity_ = n;
    return true;
  }

  // Sets the size to n bytes (new bytes uninitialised).
  bool resize(size_t n) {
    if (!reserve(n)) return false;
    size_ = n;
    return true;
  }

  bool append(const void* p, size_t n) {
    if (n > SIZE_MAX - size_) return false;
    if (size_ + n > capacity_) {
      size_t want = capacity_ < 4096 ? 4096 : capacity_;
      while (want < size_ + n) want = want > SIZE_MAX / 2 ? size_ + n : want * 2;
      if (!reserve(want)) return false;
    }
    if (n != 0) std::memcpy(data_ + size_, p, n);
    size_ += n;
    return true;
  }

  void clear() { size_ = 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Pixels travelling out of a decoder or into an encoder: 8-bit RGBA, rows from the top, no
// padding, so pixels.size() == 4 * width * height.
struct RgbaImage {
  ByteBuffer pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace rivello
