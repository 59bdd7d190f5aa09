// The JPEG decoder: a whole JPEG file to RGBA (alpha 255), full size, turned upright by its Exif
// orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../common/byte_buffer.h"

namespace rivello::jpeg {

// False when the file cannot be decoded: after a fatal library error (a damaged header, a colour
// space without an RGBA conversion, an image too large), or when the library warned of damage
// that cost the picture data it then had to fill in (see loses_picture in jpeg_decode.cpp).
// `message` then says why, the console has shown it (warn), and `out` is left empty. Warnings
// about oddities that lose nothing are shown and the image decodes.
bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out, std::string& message);

}  // namespace rivello::jpeg
