#include "jpeg_decode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exif_orientation.h"
#include "jpeg_errors.h"
// After jpeglib.h (in jpeg_errors.h): the library's message codes.
#include <jerror.h>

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
  // The library's own emit_message, which ours calls first: it shows an image's first warning
  // and counts them all.
  void (*library_emit)(j_common_ptr, int);
  // Whether the library has run out of data (and went on with a fake end marker).
  bool data_ended;
  // Whether the decode failed for damage (fail_damaged): the library has shown its warning then.
  bool damaged;
  // Sized once the header is read: the output size, width and height swapped for orientations
  // 5 to 8.
  RgbaImage* out;
};

// Damage: which warnings mean that the picture has lost data. This is the one place it is decided.
//
// The library warns, and goes on, when it meets damage in the compressed data: it fills in what it
// could not read (flat grey where the data ended, blocks decoded from the wrong bits or skipped
// after corrupt data). Such a picture is refused like an undecodable file: written over its
// source, the damage could no longer be seen, and the bytes a recovery tool would need would be
// gone. Warnings about oddities that lose nothing are common in real photos: those images decode.
//
// Damage, always (raised only inside a scan's compressed data):
//   JWRN_HIT_MARKER       a scan's data ended (a marker, or the end of the file) while blocks
//                         still needed it: the rest of the scan is zeros
//   JWRN_HUFF_BAD_CODE    a code that is in no table: decoding goes on from a made-up zero, so the
//                         blocks after it come from the wrong bits
//   JWRN_ARITH_BAD_CODE   the same in arithmetic coding: the rest of the scan is skipped
//   JWRN_MUST_RESYNC      another marker where the next restart marker belongs: data is skipped
// Damage by where it happened:
//   JWRN_EXTRANEOUS_DATA  bytes skipped before a marker. Before a restart marker they are the end
//                         of a restart interval's data that its blocks did not use up: those
//                         blocks came from the wrong bits. Before any other marker the bytes lie
//                         outside every scan's data and lose nothing (before the end marker it is
//                         common in camera files).
//   JWRN_JPEG_EOF         the file ended; the library goes on as if an end marker followed. That
//                         loses nothing once the picture is complete: only the end marker is
//                         missing (the bit reader's few bytes of read-ahead meet the end also of a
//                         file cut right after its last scan). What it loses, it loses in one of
//                         three ways. The rest of a Huffman-coded scan: JWRN_HIT_MARKER follows.
//                         The rest of an arithmetic-coded scan, where running into a marker is
//                         allowed and zeros follow without a warning: the file ended before the
//                         scan's last row of blocks. Whole scans, in files of several scans, which
//                         are read whole by jpeg_start_decompress: once they are read, a component
//                         had no scan (sequential) or a coefficient never reached its full
//                         precision (progressive), see picture_complete. Damage found after the
//                         file ended is reported as this warning.
// Harmless: JWRN_JFIF_MAJOR (an unknown JFIF version), JWRN_ADOBE_XFORM (an unknown colour
// transform code: the library takes its default), JWRN_NOT_SEQUENTIAL (odd scan parameters in a
// sequential file, which the library ignores), JWRN_BOGUS_PROGRESSION (progressive scans out of
// the usual order: every scan's data is still decoded as written), JWRN_TOO_MUCH_DATA (raised for
// reading rows past the end, which the decoder does not do).
bool loses_picture(const jpeg_decompress_struct& cinfo, int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    case JWRN_EXTRANEOUS_DATA: {
      const int marker = cinfo.err->msg_parm.i[1];
      return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    }
    case JWRN_JPEG_EOF:
      return cinfo.arith_code && cinfo.input_iMCU_row + 1 < cinfo.total_iMCU_rows;
    default:
      return false;
  }
}

// Whether, all scans read, every component had its data in full: a sequential component had a
// scan (its table is latched when its first scan starts), a progressive one had every coefficient
// down to its last bit. See loses_picture.
bool picture_complete(const jpeg_decompress_struct& cinfo) {
  for (int c = 0; c < cinfo.num_components; ++c) {
    if (cinfo.progressive_mode) {
      for (int k = 0; k < DCTSIZE2; ++k) {
        if (cinfo.coef_bits[c][k] != 0) return false;
      }
    } else if (cinfo.comp_info[c].quant_table == nullptr) {
      return false;
    }
  }
  return true;
}

// Fails the decode for damage. The console has already shown the image's first warning (the
// library shows no other), so nothing more goes there; the failure's message names the damage.
[[noreturn]] void fail_damaged(Decoder& d) {
  if (d.data_ended) d.err.pub.msg_code = JWRN_JPEG_EOF;
  (*d.err.pub.format_message)(reinterpret_cast<j_common_ptr>(&d.cinfo), d.err.message);
  d.damaged = true;
  std::longjmp(d.err.jump, 1);
}

// Every message of the library passes here, warnings and (unshown) trace messages.
void on_emit_message(j_common_ptr common, int level) {
  auto& d = *static_cast<Decoder*>(common->client_data);
  d.library_emit(common, level);
  if (level >= 0) return;  // a trace message
  const int code = common->err->msg_code;
  if (code == JWRN_JPEG_EOF) d.data_ended = true;
  if (loses_picture(d.cinfo, code)) fail_damaged(d);
}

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

// Runs the library; false after a fatal error or for damage (the message is in d.err.message).
// Everything this function allocates is reachable from `d`, so the caller can release it after a longjmp.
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
  // Files of several scans are read whole here; a file of one scan is read with its rows.
  jpeg_start_decompress(&d.cinfo);
  if (d.data_ended && !picture_complete(d.cinfo)) fail_damaged(d);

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
  d.library_emit = d.err.pub.emit_message;
  d.err.pub.emit_message = on_emit_message;
  d.cinfo.client_data = &d;
  const bool ok = run(d, bytes, size);
  jpeg_destroy_decompress(&d.cinfo);
  if (!ok) {
    out = RgbaImage{};
    message = d.err.message;
    if (!d.damaged) warn(d.err.message);
  }
  return ok;
}

}  // namespace rivello::jpeg
