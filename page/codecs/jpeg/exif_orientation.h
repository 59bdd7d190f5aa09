// The Exif orientation of a photo: how its stored pixels must be turned and mirrored to look the
// way the camera was held. Plain C++ (no emscripten), so it also builds natively for the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rivello::jpeg {

// Whether the body of an APP1 segment is an Exif block (it starts with "Exif\0\0").
bool is_exif_block(const uint8_t* body, size_t size);

// The Orientation tag (0x0112, one SHORT) of IFD0 in the body of an Exif APP1 segment, numbered as
// Exif numbers it: 1 stored as shown, 2 mirrored left to right, 3 turned by 180°, 4 mirrored top
// to bottom, 5 mirrored along the main diagonal, 6 turned by 90° clockwise to be shown, 7 mirrored
// along the other diagonal, 8 turned by 90° anticlockwise to be shown.
// 1 for anything else: no tag, a TIFF structure that is malformed or cut short, a tag of another
// type or count, a value outside 1 to 8. Never reads outside body[0, size).
int exif_orientation(const uint8_t* body, size_t size);

}  // namespace rivello::jpeg
