// Decoding the optimiser's input at full precision, and the reductions made on the pixels
// before any encoding is chosen.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "optimiser_internal.hpp"
#include "png_reader.hpp"

namespace rivello::png {
namespace {

using Reader = ReadState<SourceImage>;

// Every object changed after setjmp lives in ReadState, outside this frame.
bool read_png(Reader* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(s->png, s->info);

  const int colour_type = png_get_color_type(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  const bool has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  s->out->interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;

  // Everything to RGBA at 8 or 16 bits: palette and low bit depths and tRNS expanded, gray
  // copied to the three colour channels, an opaque alpha added where there is none.
  png_set_expand(s->png);
  png_set_gray_to_rgb(s->png);
  if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) {
    png_set_add_alpha(s->png, 0xffff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  const uint32_t width = png_get_image_width(s->png, s->info);
  const uint32_t height = png_get_image_height(s->png, s->info);
  const int out_depth = depth == 16 ? 16 : 8;
  const size_t rowbytes = png_get_rowbytes(s->png, s->info);
  if (png_get_channels(s->png, s->info) != 4 || png_get_bit_depth(s->png, s->info) != out_depth ||
      rowbytes != size_t{width} * (out_depth / 2)) {
    return false;
  }
  const uint64_t total = uint64_t{rowbytes} * height;
  if (total > kMaxPixelBytes) return false;
  s->out->width = width;
  s->out->height = height;
  s->out->depth = out_depth;
  if (!s->out->px.resize(static_cast<size_t>(total))) return false;
  s->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (s->rows == nullptr) return false;
  for (uint32_t y = 0; y < height; ++y) s->rows[y] = s->out->px.data() + size_t{y} * rowbytes;
  png_read_image(s->png, s->rows);
  // A file must end properly: the chunks after the image data are read up to IEND.
  png_read_end(s->png, nullptr);
  return true;
}

}  // namespace

bool read_source(const uint8_t* bytes, size_t size, SourceImage& out) {
  Reader s(bytes, size, out);
  return s.ready() && read_png(&s);
}

bool narrow_if_lossless(SourceImage& img) {
  if (img.depth != 16) return true;
  const size_t samples = img.pixel_count() * 4;
  uint8_t* p = img.px.data();
  for (size_t i = 0; i < samples; ++i) {
    if (p[2 * i] != p[2 * i + 1]) return true;
  }
  for (size_t i = 0; i < samples; ++i) p[i] = p[2 * i];
  img.depth = 8;
  return img.px.resize(samples);
}

void clear_transparent_colours(SourceImage& img) {
  const size_t n = img.pixel_count();
  const size_t pb = img.pixel_bytes();
  uint8_t* p = img.px.data();
  for (size_t i = 0; i < n; ++i, p += pb) {
    const bool transparent = pb == 4 ? p[3] == 0 : (p[6] == 0 && p[7] == 0);
    if (transparent) std::memset(p, 0, pb);
  }
}

}  // namespace rivello::png
