// The JPEG decoder: a whole JPEG file to RGBA (alpha 255), full size, turned upright by its Exif
// orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../common/byte_buffer.h"

namespace rivello::jpeg {

// False after a fatal library error (a damaged header, a colour space without an RGBA
// conversion, an image too large), whose message is then in `message`; `out` is left empty.
bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out, std::string& message);

}  // namespace rivello::jpeg
