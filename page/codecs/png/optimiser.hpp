// The lossless PNG optimiser: finds a smaller encoding of the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/byte_buffer.h"

namespace rivello::png {

struct OptimiseOptions {
  // Preset. 0 and 1: the preferred encoding with one fixed filter choice, deflate levels 5 and
  // 10. 2: four filter strategies on each promising encoding, the best few compressed at deflate
  // level 11. 3 and above: every candidate compressed in full at level 12.
  int level = 2;
  // Write the result with Adam7 interlacing; otherwise it is never interlaced.
  bool interlace = false;
  // Allow changing the colour values of fully transparent pixels; otherwise they are kept.
  bool optimise_alpha = false;
};

enum class OptimiseResult {
  failed,     // the input is not a PNG that can be decoded (or memory ran out)
  written,    // `out` holds the new file
  unchanged,  // nothing smaller was found and the input's interlacing already matches: use it
};

OptimiseResult optimise_png(const uint8_t* bytes, size_t size, const OptimiseOptions& options,
                            ByteBuffer& out);

}  // namespace rivello::png
