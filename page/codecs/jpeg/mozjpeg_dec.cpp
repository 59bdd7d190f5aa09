// JPEG decoder module: a whole JPEG file to RGBA (alpha 255), full size.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../common/js_bytes.h"
#include "jpeg_errors.h"

using emscripten::val;
namespace jpeg = rivello::jpeg;

namespace {

// Decoded pixels above this size are refused rather than left to exhaust the module's memory:
// the module grows to 2 GiB and needs room for the copy handed to the page as well.
constexpr uint64_t kMaxPixelBytes = 1ull << 30;

struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg::ErrorManager err;
  uint8_t* pixels;
};

// Runs the library; false after a fatal error (the message is in d.err.message). Everything this
// function allocates is reachable from `d`, so the caller can release it after a longjmp.
bool run(Decoder& d, const rivello::Bytes& file) {
  if (setjmp(d.err.jump)) {
    return false;
  }
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&d.cinfo, TRUE);
  d.cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d.cinfo);

  const uint64_t stride = static_cast<uint64_t>(d.cinfo.output_width) * 4;
  const uint64_t bytes = stride * d.cinfo.output_height;
  if (bytes > kMaxPixelBytes ||
      (d.pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)))) == nullptr) {
    std::snprintf(d.err.message, sizeof d.err.message, "Image too large to decode (%ux%u)",
                  d.cinfo.output_width, d.cinfo.output_height);
    return false;
  }
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = d.pixels + d.cinfo.output_scanline * stride;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// Answers {data: Uint8ClampedArray, width, height}, or null after a fatal library error, whose
// message lastError() then returns.
val decode(const val& input) {
  jpeg::last_error().clear();
  const std::optional<rivello::Bytes> copy = rivello::copy_bytes(input);
  if (!copy) {
    jpeg::fail("Expected the file's bytes");
    return val::null();
  }
  const rivello::Bytes& file = *copy;
  Decoder d{};
  d.cinfo.err = jpeg::install(d.err);
  const bool ok = run(d, file);
  const unsigned width = d.cinfo.output_width;
  const unsigned height = d.cinfo.output_height;
  jpeg_destroy_decompress(&d.cinfo);
  if (!ok) {
    std::free(d.pixels);
    jpeg::fail(d.err.message);
    return val::null();
  }

  const size_t size = static_cast<size_t>(width) * height * 4;
  val pixels = val::global("Uint8ClampedArray").new_(size);
  pixels.call<void>("set", val(emscripten::typed_memory_view(size, d.pixels)));
  std::free(d.pixels);

  val image = val::object();
  image.set("data", pixels);
  image.set("width", width);
  image.set("height", height);
  return image;
}

std::string last_error() { return jpeg::last_error(); }

}  // namespace

EMSCRIPTEN_BINDINGS(mozjpeg_dec) {
  emscripten::function("decode", &decode);
  emscripten::function("lastError", &last_error);
}
