// Fuzzes the page's PNG decoder natively: the module's own glue (codec.cpp) over the same libpng
// and zlib sources, built with ASan. A decoded image holds 4 x width x height bytes, and the
// module's encoder writes it as a file that decodes to the same pixels; a refusal leaves no pixels.
#include <cstdint>

#include "codec.hpp"
#include "fuzz_check.hpp"
#include "png_fuzz.hpp"

using rivello::fuzz::check;

// Larger images take the same paths, only longer: inputs declaring more pixels are skipped.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (rivello::fuzz::declared_pixels(data, size) > kMaxPixels) return 0;

  rivello::RgbaImage image;
  if (!rivello::png::decode_rgba(data, size, image)) {
    check(image.pixels.size() == 0 && image.width == 0 && image.height == 0, "a refusal leaves no pixels");
    return 0;
  }
  check(image.width > 0 && image.height > 0, "a decoded image has pixels");
  check(image.pixels.size() == uint64_t{4} * image.width * image.height, "4 x width x height bytes");

  rivello::ByteBuffer file;
  check(rivello::png::encode_rgba(image.pixels.data(), image.pixels.size(), image.width, image.height, file),
        "the encoder takes what the decoder gave");
  rivello::RgbaImage again;
  check(rivello::png::decode_rgba(file.data(), file.size(), again), "the encoder's file decodes");
  check(rivello::fuzz::same_pixels(image, again, false), "the encoder's file holds the same pixels");
  return 0;
}
