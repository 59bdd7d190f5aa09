#include "codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "png_reader.hpp"

namespace rivello::png {
namespace {

using Reader = ReadState<RgbaImage>;

// Widens packed 1-, 2- or 3-channel pixels at the start of `px` to RGBA, from the last pixel
// backwards so that no source pixel is overwritten before it is read.
void widen_to_rgba(uint8_t* px, size_t count, int channels) {
  switch (channels) {
    case 3:
      for (size_t i = count; i-- > 0;) {
        const uint8_t r = px[3 * i], g = px[3 * i + 1], b = px[3 * i + 2];
        px[4 * i] = r, px[4 * i + 1] = g, px[4 * i + 2] = b, px[4 * i + 3] = 255;
      }
      break;
    case 2:
      for (size_t i = count; i-- > 0;) {
        const uint8_t v = px[2 * i], a = px[2 * i + 1];
        px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = v, px[4 * i + 3] = a;
      }
      break;
    case 1:
      for (size_t i = count; i-- > 0;) {
        const uint8_t v = px[i];
        px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = v, px[4 * i + 3] = 255;
      }
      break;
    default:
      break;
  }
}

// Runs the libpng calls; kept apart from decode_rgba so that every object it changes lives in
// ReadState, outside the frame that setjmp returns to twice.
bool read_png(Reader* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  // Only the pixels matter: every ancillary chunk but tRNS is skipped unread.
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(s->png, s->info);

  png_set_expand(s->png);
  png_set_strip_16(s->png);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  const uint32_t width = png_get_image_width(s->png, s->info);
  const uint32_t height = png_get_image_height(s->png, s->info);
  const int channels = png_get_channels(s->png, s->info);
  const size_t rowbytes = png_get_rowbytes(s->png, s->info);
  if (channels < 1 || channels > 4 || png_get_bit_depth(s->png, s->info) != 8 ||
      rowbytes != static_cast<size_t>(width) * static_cast<size_t>(channels)) {
    return false;
  }
  const uint64_t total = uint64_t{4} * width * height;
  if (total > kMaxPixelBytes) return false;
  if (!s->out->pixels.resize(static_cast<size_t>(total))) return false;
  s->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (s->rows == nullptr) return false;
  // Rows packed at their decoded width; widening to four channels happens afterwards in place.
  for (uint32_t y = 0; y < height; ++y) s->rows[y] = s->out->pixels.data() + size_t{y} * rowbytes;
  png_read_image(s->png, s->rows);
  // A file must end properly: the chunks after the image data are read up to IEND.
  png_read_end(s->png, nullptr);

  widen_to_rgba(s->out->pixels.data(), size_t{width} * height, channels);
  s->out->width = width;
  s->out->height = height;
  return true;
}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ByteBuffer* out = nullptr;
  const uint8_t* rgba = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  ~WriteState() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void write_bytes(png_structp png, png_bytep src, size_t n) {
  auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
  if (!s->out->append(src, n)) png_error(png, "out of memory");
}
void flush_bytes(png_structp) {}

bool write_png(WriteState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, write_bytes, flush_bytes);
  png_set_IHDR(s->png, s->info, s->width, s->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Every file the page writes passes the optimiser, which filters and compresses anew: the
  // quickest settings do here.
  png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(s->png, 1);
  png_write_info(s->png, s->info);
  const size_t stride = size_t{4} * s->width;
  for (uint32_t y = 0; y < s->height; ++y) {
    png_write_row(s->png, s->rgba + size_t{y} * stride);
  }
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out) {
  Reader s(bytes, size, out);
  if (s.ready() && read_png(&s)) return true;
  out = RgbaImage{};
  return false;
}

bool encode_rgba(const uint8_t* rgba, size_t size, uint32_t width, uint32_t height, ByteBuffer& out) {
  // PNG dimensions are 1 to 2^31 - 1.
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return false;
  if (uint64_t{4} * width * height != size) return false;
  WriteState s;
  s.out = &out;
  s.rgba = rgba;
  s.width = width;
  s.height = height;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (s.png == nullptr) return false;
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return false;
  // No limit from libpng's defaults for the width we accept.
  png_set_user_limits(s.png, 0x7fffffffu, 0x7fffffffu);
  out.clear();
  if (write_png(&s)) return true;
  out = ByteBuffer{};
  return false;
}

}  // namespace rivello::png
