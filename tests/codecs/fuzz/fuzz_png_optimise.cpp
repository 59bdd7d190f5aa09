// Fuzzes the page's PNG optimiser natively: the module's own glue (optimiser*.cpp) over the same
// libpng and libdeflate sources, built with ASan. The input is the file; its last byte (a byte of
// the closing chunk's checksum in a real file, so that real files seed the fuzzer unchanged) also
// picks the options: level 0 to 3, interlacing, free colours under transparent pixels. The optimiser
// refuses exactly what the decoder refuses; what it writes decodes to the input's pixels, with the
// interlacing asked for, and so does an input it keeps.
#include <cstdint>

#include "codec.hpp"
#include "fuzz_check.hpp"
#include "optimiser.hpp"
#include "png_fuzz.hpp"

using rivello::fuzz::check;

// The optimiser tries many encodings of each image: larger ones take the same paths, only
// much longer, and are skipped.
constexpr uint64_t kMaxPixels = uint64_t{1} << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[size - 1];
  rivello::png::OptimiseOptions options;
  options.level = pick & 3;
  options.interlace = (pick & 4) != 0;
  options.optimise_alpha = (pick & 8) != 0;
  const uint8_t* file = data;
  const size_t file_size = size;
  if (rivello::fuzz::declared_pixels(file, file_size) > kMaxPixels) return 0;

  rivello::RgbaImage input;
  const bool decodes = rivello::png::decode_rgba(file, file_size, input);
  rivello::ByteBuffer out;
  const rivello::png::OptimiseResult result = rivello::png::optimise_png(file, file_size, options, out);
  check((result == rivello::png::OptimiseResult::failed) == !decodes, "refuses exactly what the decoder refuses");
  const int wanted_interlace = options.interlace ? 1 : 0;
  if (result == rivello::png::OptimiseResult::unchanged) {
    check(rivello::fuzz::declared_interlace(file, file_size) == wanted_interlace, "a kept input is interlaced as asked");
  }
  if (result != rivello::png::OptimiseResult::written) return 0;

  check(rivello::fuzz::declared_interlace(out.data(), out.size()) == wanted_interlace, "written interlaced as asked");
  rivello::RgbaImage output;
  check(rivello::png::decode_rgba(out.data(), out.size(), output), "the written file decodes");
  check(rivello::fuzz::same_pixels(input, output, options.optimise_alpha), "the written file holds the same pixels");
  return 0;
}
