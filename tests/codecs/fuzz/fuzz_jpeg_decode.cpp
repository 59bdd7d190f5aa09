// Fuzzes the page's JPEG decoder natively: the module's own glue (jpeg_decode.cpp) over the same
// MozJPEG sources, built with ASan. A decoded image holds 4 x width x height bytes, every alpha
// byte 255; a refusal names its cause and leaves no pixels.
#include <csetjmp>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "jpeg_decode.h"
#include "jpeg_errors.h"

using rivello::fuzz::check;

namespace rivello::jpeg {
// The modules write the library's warnings to the console; here they would only slow the run.
void warn(const char*) {}
}  // namespace rivello::jpeg

namespace {

// Larger images take the same paths, only longer: inputs declaring more pixels are skipped.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

struct Header {
  jpeg_decompress_struct cinfo;
  rivello::jpeg::ErrorManager err;
};

// The pixel count the header declares; 0 when the library refuses the header.
uint64_t declared_pixels(Header& h, const uint8_t* data, size_t size) {
  h.cinfo.err = rivello::jpeg::install(h.err);
  if (setjmp(h.err.jump)) {
    return 0;
  }
  jpeg_create_decompress(&h.cinfo);
  jpeg_mem_src(&h.cinfo, data, size);
  jpeg_read_header(&h.cinfo, TRUE);
  return uint64_t{h.cinfo.image_width} * h.cinfo.image_height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Header h{};
  const uint64_t pixels = declared_pixels(h, data, size);
  jpeg_destroy_decompress(&h.cinfo);
  if (pixels > kMaxPixels) return 0;

  rivello::RgbaImage image;
  std::string message;
  if (!rivello::jpeg::decode_rgba(data, size, image, message)) {
    check(!message.empty(), "a refusal names its cause");
    check(image.pixels.size() == 0 && image.width == 0 && image.height == 0, "a refusal leaves no pixels");
    return 0;
  }
  check(image.width > 0 && image.height > 0, "a decoded image has pixels");
  check(image.pixels.size() == uint64_t{4} * image.width * image.height, "4 x width x height bytes");
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    check(image.pixels.data()[i] == 255, "every alpha byte 255");
  }
  return 0;
}
