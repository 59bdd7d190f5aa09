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

// Stored rows decoded at a time before they are written turned (orientations 5 to 8). Each band
// gives every upright row one run of this many adjacent pixels (64 bytes, a cache line's worth);
// the band itself (385 KB for a photo 6000 pixels wide) is still in the core's own cache when it
// is written out. Taller bands visit each upright row less often but measured no faster: the band
// no longer fits that cache.
constexpr JDIMENSION kBandRows = 16;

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

// The pixels of one stored row, 4 bytes each, in reverse order.
void reverse_row(uint8_t* row, unsigned w) {
  uint8_t* left = row;
  uint8_t* right = row + (static_cast<size_t>(w) - 1) * 4;
  for (; left < right; left += 4, right -= 4) {
    uint32_t l;
    uint32_t r;
    std::memcpy(&l, left, 4);
    std::memcpy(&r, right, 4);
    std::memcpy(left, &r, 4);
    std::memcpy(right, &l, 4);
  }
}

// Orientations 2 to 4 keep rows as rows: each stored row is decoded straight into its upright
// row (the same for 2, the mirrored one for 3 and 4) and mirrored left to right there (2, 3).
void read_rows_flipped(jpeg_decompress_struct& cinfo, int orientation, uint8_t* pixels, uint64_t stride) {
  const unsigned h = cinfo.output_height;
  const bool upside_down = orientation != 2;
  const bool mirrored = orientation != 4;
  while (cinfo.output_scanline < h) {
    const JDIMENSION y = cinfo.output_scanline;
    JSAMPROW row = pixels + (upside_down ? h - 1 - y : y) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (mirrored) reverse_row(row, cinfo.output_width);
  }
}

// Orientations 5 to 8 make the stored rows columns. Stored pixel (x, y) of a w × h image goes to
// upright row x (5, 6) or w - 1 - x (7, 8), column y (5, 8) or h - 1 - y (6, 7); the upright image
// is h wide.
//
// A band of stored rows at a time is decoded into the library's image pool (released with the
// library's objects, also after a longjmp), then written out one stored column after another:
// the band's column x is one run of adjacent pixels in its upright row, and the next column's
// run reads the same cache lines of the band. No second image-sized buffer.
void read_rows_transposed(jpeg_decompress_struct& cinfo, int orientation, uint8_t* pixels) {
  const unsigned w = cinfo.output_width;
  const unsigned h = cinfo.output_height;
  const JDIMENSION band_rows = h < kBandRows ? h : kBandRows;
  JSAMPARRAY band = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, w * 4, band_rows);
  const bool rows_reversed = orientation >= 7;   // upright row w - 1 - x
  const bool columns_reversed = orientation == 6 || orientation == 7;  // upright column h - 1 - y
  const uint64_t upright_stride = static_cast<uint64_t>(h) * 4;
  while (cinfo.output_scanline < h) {
    const JDIMENSION first = cinfo.output_scanline;
    JDIMENSION rows = 0;
    while (rows < band_rows && cinfo.output_scanline < h) {
      rows += jpeg_read_scanlines(&cinfo, band + rows, band_rows - rows);
    }
    // The upright column of the runs' first pixels.
    const unsigned column = columns_reversed ? h - first - rows : first;
    for (unsigned x = 0; x < w; ++x) {
      uint8_t* run = pixels + (rows_reversed ? w - 1 - x : x) * upright_stride + static_cast<uint64_t>(column) * 4;
      const size_t from = static_cast<size_t>(x) * 4;
      if (columns_reversed) {
        for (JDIMENSION r = 0; r < rows; ++r) std::memcpy(run + r * 4, band[rows - 1 - r] + from, 4);
      } else {
        for (JDIMENSION r = 0; r < rows; ++r) std::memcpy(run + r * 4, band[r] + from, 4);
      }
    }
  }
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
  } else if (turned) {
    read_rows_transposed(d.cinfo, orientation, d.out->pixels.data());
  } else {
    read_rows_flipped(d.cinfo, orientation, d.out->pixels.data(), stride);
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
