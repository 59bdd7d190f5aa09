// JPEG encoder module: RGBA pixels to a JPEG file with MozJPEG's settings, as chosen by the
// option record.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../common/failure.h"
#include "../common/js_bytes.h"
#include "jpeg_errors.h"

using emscripten::val;
namespace jpeg = rivello::jpeg;

namespace {

struct MozJpegOptions {
  int quality;
  bool baseline;
  bool arithmetic;
  bool progressive;
  bool optimize_coding;
  int smoothing;
  int color_space;
  int quant_table;
  bool trellis_multipass;
  bool trellis_opt_zero;
  bool trellis_opt_table;
  int trellis_loops;
  bool auto_subsample;
  int chroma_subsample;
  bool separate_chroma_quality;
  int chroma_quality;
};

struct Encoder {
  jpeg_compress_struct cinfo;
  jpeg::ErrorManager err;
  unsigned char* out;
  unsigned long out_size;
};

// The quality text: "Q", or "Q,C" when chroma has its own rating.
std::string quality_text(const MozJpegOptions& o) {
  std::string text = std::to_string(o.quality);
  if (o.separate_chroma_quality && o.color_space == JCS_YCbCr) {
    text += ',';
    text += std::to_string(o.chroma_quality);
  }
  return text;
}

// Applies a quality text the way MozJPEG's quality ratings work: table slot i takes the i-th
// comma-separated rating (or the last one again), each rating becomes a percentage scale, and the
// luminance and chrominance tables of the current base set are built at the scales of slots 0 and
// 1.
void apply_quality_ratings(j_compress_ptr cinfo, const std::string& text, bool force_baseline) {
  int scale[NUM_QUANT_TBLS];
  const char* p = text.c_str();
  int value = 75;
  for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
    if (*p != '\0') {
      value = std::atoi(p);
      while (*p != '\0' && *p++ != ',') {
      }
    }
    scale[slot] = static_cast<int>(jpeg_float_quality_scaling(static_cast<float>(value)));
  }
  // The base tables themselves: built at scale 100 they come out unchanged.
  jpeg_set_linear_quality(cinfo, 100, FALSE);
  unsigned int luminance[DCTSIZE2];
  unsigned int chrominance[DCTSIZE2];
  for (int i = 0; i < DCTSIZE2; ++i) {
    luminance[i] = cinfo->quant_tbl_ptrs[0]->quantval[i];
    chrominance[i] = cinfo->quant_tbl_ptrs[1]->quantval[i];
  }
  jpeg_add_quant_table(cinfo, 0, luminance, scale[0], force_baseline);
  jpeg_add_quant_table(cinfo, 1, chrominance, scale[1], force_baseline);
}

bool run(Encoder& e, const rivello::ByteBuffer& rgba, int width, int height, const MozJpegOptions& o) {
  if (setjmp(e.err.jump)) {
    return false;
  }
  j_compress_ptr cinfo = &e.cinfo;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &e.out, &e.out_size);

  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBA;

  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, static_cast<J_COLOR_SPACE>(o.color_space));

  if (o.quant_table >= 0 && o.quant_table <= 8) {
    jpeg_c_set_int_param(cinfo, JINT_BASE_QUANT_TBL_IDX, o.quant_table);
  }

  cinfo->optimize_coding = o.optimize_coding;
  if (o.arithmetic) {
    cinfo->arith_code = TRUE;
    cinfo->optimize_coding = FALSE;
  }

  cinfo->smoothing_factor = o.smoothing;
  jpeg_c_set_bool_param(cinfo, JBOOLEAN_USE_SCANS_IN_TRELLIS, o.trellis_multipass);
  jpeg_c_set_bool_param(cinfo, JBOOLEAN_TRELLIS_EOB_OPT, o.trellis_opt_zero);
  jpeg_c_set_bool_param(cinfo, JBOOLEAN_TRELLIS_Q_OPT, o.trellis_opt_table);
  jpeg_c_set_int_param(cinfo, JINT_TRELLIS_NUM_LOOPS, o.trellis_loops);

  apply_quality_ratings(cinfo, quality_text(o), o.baseline);

  if (o.color_space == JCS_YCbCr && !o.auto_subsample) {
    cinfo->comp_info[0].h_samp_factor = o.chroma_subsample;
    cinfo->comp_info[0].v_samp_factor = o.chroma_subsample;
  }

  if (!o.baseline && o.progressive) {
    jpeg_simple_progression(cinfo);
  } else {
    cinfo->num_scans = 0;
    cinfo->scan_info = nullptr;
  }

  jpeg_start_compress(cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * 4;
  auto* base = const_cast<unsigned char*>(rgba.data());
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = base + cinfo->next_scanline * stride;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

// The library's message, at warning level on the console, as the call's failure.
val fail(const char* message) {
  jpeg::warn(message);
  return rivello::fail(message);
}

// Answers a fresh Uint8Array holding the JPEG file, or null after a fatal library error or for
// a pixel buffer that does not match the size; lastError() then says why.
val encode(const val& pixels, int width, int height, const MozJpegOptions& options) {
  rivello::begin_call();
  rivello::ByteBuffer rgba;
  if (!rivello::copy_bytes(pixels, rgba)) {
    return fail("Expected the pixels as bytes");
  }
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > rgba.size()) {
    return fail("Invalid image: the pixel data does not hold width x height RGBA pixels");
  }
  Encoder e{};
  e.cinfo.err = jpeg::install(e.err);
  const bool ok = run(e, rgba, width, height, options);
  jpeg_destroy_compress(&e.cinfo);
  if (!ok) {
    std::free(e.out);
    return fail(e.err.message);
  }
  val out = rivello::copy_out("Uint8Array", e.out, e.out_size);
  std::free(e.out);
  return out;
}

int version() { return LIBJPEG_TURBO_VERSION_NUMBER; }

}  // namespace

EMSCRIPTEN_BINDINGS(mozjpeg_enc) {
  emscripten::value_object<MozJpegOptions>("MozJpegOptions")
      .field("quality", &MozJpegOptions::quality)
      .field("baseline", &MozJpegOptions::baseline)
      .field("arithmetic", &MozJpegOptions::arithmetic)
      .field("progressive", &MozJpegOptions::progressive)
      .field("optimize_coding", &MozJpegOptions::optimize_coding)
      .field("smoothing", &MozJpegOptions::smoothing)
      .field("color_space", &MozJpegOptions::color_space)
      .field("quant_table", &MozJpegOptions::quant_table)
      .field("trellis_multipass", &MozJpegOptions::trellis_multipass)
      .field("trellis_opt_zero", &MozJpegOptions::trellis_opt_zero)
      .field("trellis_opt_table", &MozJpegOptions::trellis_opt_table)
      .field("trellis_loops", &MozJpegOptions::trellis_loops)
      .field("auto_subsample", &MozJpegOptions::auto_subsample)
      .field("chroma_subsample", &MozJpegOptions::chroma_subsample)
      .field("separate_chroma_quality", &MozJpegOptions::separate_chroma_quality)
      .field("chroma_quality", &MozJpegOptions::chroma_quality);
  emscripten::function("encode", &encode);
  emscripten::function("version", &version);
  rivello::bind_last_error();
}
