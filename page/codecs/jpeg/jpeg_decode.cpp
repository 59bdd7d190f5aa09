#include "jpeg_decode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exif_orientation.h"
#include "jpeg_errors.h"

namespace rivello::jpeg {
namespace {

// Decoded pixels above this size are refused rather than left to exhaust the module's memory:
// the module grows to 2 GiB and needs room for the copy handed to the page as well.
constexpr uint64_t kMaxPixelBytes = 1ull << 30;

// Stored rows decoded at a time before they are written turned.
constexpr JDIMENSION kStripRows = 16;

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  // Sized once the header is read: the output size, width and height swapped for orientations
  // 5 to 8.
  RgbaImage* out;
};

// The orientation of the first Exif block among the saved APP1 segments; 1 without one.
int orientation_of(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && is_exif_block(m->data, m->data_length)) {
      return exif_orientation(m->data, m->data_length);
    }
  }
  return 1;
}

// Where the pixels of stored row y (of a w × h image) go in the upright image: the index of the
// row's first pixel and the step from one pixel of the row to the next. Upright, the image is
// w wide for orientations 1 to 4 and h wide (stored rows become columns) for 5 to 8.
struct RowPlace {
  int64_t first;
  int64_t step;
};

RowPlace place_row(int orientation, int64_t w, int64_t h, int64_t y) {
  // clang-format off
  switch (orientation) {
    case 2: return {y * w + w - 1, -1};
    case 3: return {(h - 1 - y) * w + w - 1, -1};
    case 4: return {(h - 1 - y) * w, 1};
    case 5: return {y, h};
    case 6: return {h - 1 - y, h};
    case 7: return {(w - 1) * h + h - 1 - y, -h};
    case 8: return {(w - 1) * h + y, -h};
    default: return {y * w, 1};
  }
  // clang-format on
}

// Runs the library; false after a fatal error (the message is in d.err.message). Everything this
// function allocates is reachable from `d`, so the caller can release it after a longjmp.
bool run(Decoder& d, const uint8_t* bytes, size_t size) {
  if (setjmp(d.err.jump)) {
    return false;
  }
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, bytes, size);
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.cinfo, TRUE);
  const int orientation = orientation_of(d.cinfo);
  d.cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d.cinfo);

  const unsigned w = d.cinfo.output_width;
  const unsigned h = d.cinfo.output_height;
  const bool turned = orientation >= 5;  // rows become columns
  d.out->width = turned ? h : w;
  d.out->height = turned ? w : h;
  const uint64_t stride = static_cast<uint64_t>(w) * 4;
  const uint64_t total = stride * h;
  if (total > kMaxPixelBytes || !d.out->pixels.resize(static_cast<size_t>(total))) {
    std::snprintf(d.err.message, sizeof d.err.message, "Image too large to decode (%ux%u)", w, h);
    return false;
  }
  if (orientation == 1) {
    while (d.cinfo.output_scanline < h) {
      JSAMPROW row = d.out->pixels.data() + d.cinfo.output_scanline * stride;
      jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
  } else {
    // A strip of stored rows at a time into the library's image pool (released with the library's
    // objects, also after a longjmp), each pixel then written once to its upright place: no second
    // image-sized buffer. For orientations 5 to 8 the strip's rows become neighbouring columns, so
    // it is written column by column, a run of adjacent pixels at a time.
    JSAMPARRAY strip = (*d.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_IMAGE,
                                                    static_cast<JDIMENSION>(stride), kStripRows);
    RowPlace places[kStripRows];
    while (d.cinfo.output_scanline < h) {
      const JDIMENSION first = d.cinfo.output_scanline;
      JDIMENSION rows = 0;
      while (rows < kStripRows && d.cinfo.output_scanline < h) {
        rows += jpeg_read_scanlines(&d.cinfo, strip + rows, kStripRows - rows);
      }
      for (JDIMENSION r = 0; r < rows; ++r) {
        places[r] = place_row(orientation, w, h, first + r);
      }
      const auto put = [&](JDIMENSION r, unsigned x) {
        std::memcpy(d.out->pixels.data() + (places[r].first + places[r].step * x) * 4, strip[r] + x * 4, 4);
      };
      if (turned) {
        for (unsigned x = 0; x < w; ++x) {
          for (JDIMENSION r = 0; r < rows; ++r) put(r, x);
        }
      } else {
        for (JDIMENSION r = 0; r < rows; ++r) {
          for (unsigned x = 0; x < w; ++x) put(r, x);
        }
      }
    }
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

}  // namespace

bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out, std::string& message) {
  Decoder d{};
  d.out = &out;
  d.cinfo.err = install(d.err);
  const bool ok = run(d, bytes, size);
  jpeg_destroy_decompress(&d.cinfo);
  if (!ok) {
    out = RgbaImage{};
    message = d.err.message;
  }
  return ok;
}

}  // namespace rivello::jpeg
