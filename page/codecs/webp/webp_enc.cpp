// WebP encoder module (built twice: plain and with WebAssembly SIMD, from the same source).
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <webp/encode.h>

#include "../common/failure.h"
#include "../common/js_bytes.h"

#include <cstdint>
#include <string>

using emscripten::val;

namespace {

// The page's option record, field by field as the page sends it. It is copied into libwebp's own
// configuration, which starts zero-filled; everything not listed here stays zero except the
// quantiser bounds.
struct Options {
  int lossless;
  float quality;
  int method;
  int image_hint;
  int target_size;
  float target_PSNR;
  int segments;
  int sns_strength;
  int filter_strength;
  int filter_sharpness;
  int filter_type;
  int autofilter;
  int alpha_compression;
  int alpha_filtering;
  int alpha_quality;
  int pass;
  int show_compressed;
  int preprocessing;
  int partitions;
  int partition_limit;
  int emulate_jpeg_size;
  int low_memory;
  int near_lossless;
  int exact;
  int use_delta_palette;
  int use_sharp_yuv;
};

WebPConfig to_config(const Options& o) {
  WebPConfig c{};
  c.lossless = o.lossless;
  c.quality = o.quality;
  c.method = o.method;
  c.image_hint = static_cast<WebPImageHint>(o.image_hint);
  c.target_size = o.target_size;
  c.target_PSNR = o.target_PSNR;
  c.segments = o.segments;
  c.sns_strength = o.sns_strength;
  c.filter_strength = o.filter_strength;
  c.filter_sharpness = o.filter_sharpness;
  c.filter_type = o.filter_type;
  c.autofilter = o.autofilter;
  c.alpha_compression = o.alpha_compression;
  c.alpha_filtering = o.alpha_filtering;
  c.alpha_quality = o.alpha_quality;
  c.pass = o.pass;
  c.show_compressed = o.show_compressed;
  c.preprocessing = o.preprocessing;
  c.partitions = o.partitions;
  c.partition_limit = o.partition_limit;
  c.emulate_jpeg_size = o.emulate_jpeg_size;
  c.low_memory = o.low_memory;
  c.near_lossless = o.near_lossless;
  c.exact = o.exact;
  c.use_delta_palette = o.use_delta_palette;
  c.use_sharp_yuv = o.use_sharp_yuv;
  c.qmin = 0;
  c.qmax = 100;
  return c;
}

// Answers a fresh Uint8Array holding the WebP file, or null when the pixels cannot be imported
// (bad size, too large, short buffer) or libwebp refuses the configuration or fails to encode.
// The encoder names no cause: lastError() stays "".
val encode(const val& pixels, int width, int height, const Options& options) {
  rivello::begin_call();
  rivello::ByteBuffer rgba;
  if (!rivello::copy_bytes(pixels, rgba)) {
    return rivello::fail();
  }
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > rgba.size()) {
    return rivello::fail();
  }
  if (options.image_hint < 0 || options.image_hint >= WEBP_HINT_LAST) {
    return rivello::fail();
  }
  const WebPConfig config = to_config(options);
  if (!WebPValidateConfig(&config)) {
    return rivello::fail();
  }

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) {
    return rivello::fail();
  }
  // ARGB only where the encoder needs full-resolution colour; otherwise YUV 4:2:0 plus alpha.
  picture.use_argb = config.lossless != 0 || config.use_sharp_yuv != 0 || config.preprocessing > 0;
  picture.width = width;
  picture.height = height;

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;

  const bool ok =
      WebPPictureImportRGBA(&picture, rgba.data(), width * 4) &&
      WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return rivello::fail();
  }

  val out = rivello::copy_out("Uint8Array", writer.mem, writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

int version() { return WebPGetEncoderVersion(); }

}  // namespace

EMSCRIPTEN_BINDINGS(webp_enc) {
  emscripten::value_object<Options>("WebPConfig")
      .field("lossless", &Options::lossless)
      .field("quality", &Options::quality)
      .field("method", &Options::method)
      .field("image_hint", &Options::image_hint)
      .field("target_size", &Options::target_size)
      .field("target_PSNR", &Options::target_PSNR)
      .field("segments", &Options::segments)
      .field("sns_strength", &Options::sns_strength)
      .field("filter_strength", &Options::filter_strength)
      .field("filter_sharpness", &Options::filter_sharpness)
      .field("filter_type", &Options::filter_type)
      .field("autofilter", &Options::autofilter)
      .field("alpha_compression", &Options::alpha_compression)
      .field("alpha_filtering", &Options::alpha_filtering)
      .field("alpha_quality", &Options::alpha_quality)
      .field("pass", &Options::pass)
      .field("show_compressed", &Options::show_compressed)
      .field("preprocessing", &Options::preprocessing)
      .field("partitions", &Options::partitions)
      .field("partition_limit", &Options::partition_limit)
      .field("emulate_jpeg_size", &Options::emulate_jpeg_size)
      .field("low_memory", &Options::low_memory)
      .field("near_lossless", &Options::near_lossless)
      .field("exact", &Options::exact)
      .field("use_delta_palette", &Options::use_delta_palette)
      .field("use_sharp_yuv", &Options::use_sharp_yuv);
  emscripten::function("encode", &encode);
  emscripten::function("version", &version);
  rivello::bind_last_error();
}
