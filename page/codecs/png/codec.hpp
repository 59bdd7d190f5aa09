// The PNG codec of the page: any PNG to 8-bit RGBA, and 8-bit RGBA to a plain PNG file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/byte_buffer.h"

namespace rivello::png {

// Decodes the first image of a PNG file. Palette, low bit depths and tRNS are expanded, 16-bit
// samples keep their high byte, interlaced files are de-interlaced. False for a damaged,
// truncated or unsupported file (or when memory runs out).
bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out);

// Writes an 8-bit RGBA image (colour type 6, not interlaced), unfiltered and with quick
// compression: signature, IHDR, IDAT, IEND. False when `size` is not 4 * width * height or
// the dimensions are not valid PNG dimensions.
bool encode_rgba(const uint8_t* rgba, size_t size, uint32_t width, uint32_t height, ByteBuffer& out);

}  // namespace rivello::png
