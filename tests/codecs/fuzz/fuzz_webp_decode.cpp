// Fuzzes the page's WebP decoder natively: the module's own glue (webp_decode.cpp) over the same
// libwebp sources, built with ASan. A decoded image holds 4 x width x height bytes; a refusal
// leaves no pixels.
#include <webp/decode.h>

#include <cstdint>

#include "fuzz_check.hpp"
#include "webp_decode.h"

using rivello::fuzz::check;

// Larger images take the same paths, only longer: inputs declaring more pixels are skipped.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(data, size, &width, &height) && uint64_t(width) * uint64_t(height) > kMaxPixels) return 0;

  rivello::RgbaImage image;
  if (!rivello::webp::decode_rgba(data, size, image)) {
    check(image.pixels.size() == 0 && image.width == 0 && image.height == 0, "a refusal leaves no pixels");
    return 0;
  }
  check(image.width > 0 && image.height > 0, "a decoded image has pixels");
  check(image.width == uint32_t(width) && image.height == uint32_t(height), "the size the header declares");
  check(image.pixels.size() == uint64_t{4} * image.width * image.height, "4 x width x height bytes");
  return 0;
}
