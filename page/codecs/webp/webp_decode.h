// The WebP decoder: one-shot decoding of a whole WebP file to non-premultiplied RGBA.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/byte_buffer.h"

namespace rivello::webp {

// False when the bytes are not a WebP file that the one-shot decoder accepts (animated files,
// damaged files, other formats) or memory runs out; `out` is then left empty.
bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out);

}  // namespace rivello::webp
