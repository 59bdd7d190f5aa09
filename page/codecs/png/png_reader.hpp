// Reading a PNG held in module memory with libpng: the error handlers and the state that the
// setjmp-guarded read routines of the codec and the optimiser keep their objects in.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rivello::png {

// libpng reports failures through these: the error handler jumps back to the setjmp in the
// calling routine, warnings are dropped.
[[noreturn]] inline void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void on_png_warning(png_structp, png_const_charp) {}

// The largest pixel buffer we hand out: typed arrays and the 32-bit module memory set the bound.
inline constexpr uint64_t kMaxPixelBytes = 0x7fffffffu;

// Everything a read routine changes after its setjmp lives here, outside the frame that setjmp
// returns to twice.
template <class Image>
struct ReadState {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Image* out = nullptr;
  png_bytep* rows = nullptr;

  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;
  ~ReadState() {
    std::free(rows);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }

  // The libpng objects, reading from `data`; false when libpng cannot make them.
  ReadState(const uint8_t* data, size_t length, Image& image) : bytes(data), size(length), out(&image) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png != nullptr) info = png_create_info_struct(png);
    if (info != nullptr) png_set_read_fn(png, this, &ReadState::read_bytes);
  }
  bool ready() const { return info != nullptr; }

 private:
  static void read_bytes(png_structp p, png_bytep dst, size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(p));
    if (n > s->size - s->pos) png_error(p, "truncated");
    std::memcpy(dst, s->bytes + s->pos, n);
    s->pos += n;
  }
};

}  // namespace rivello::png
