// What the PNG fuzzers share: the size a file declares, and comparing decoded pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.hpp"

namespace rivello::fuzz {

// Width x height from the IHDR chunk, which a PNG file starts with after its signature; 0 when the
// file is too short to hold one.
inline uint64_t declared_pixels(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  const auto u32 = [&](size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
  };
  return uint64_t{u32(16)} * u32(20);
}

// The interlace method in the IHDR chunk (0 none, 1 Adam7).
inline int declared_interlace(const uint8_t* data, size_t size) { return size > 28 ? data[28] : -1; }

// Whether two decoded images are the same; with `any_hidden_colour`, the colour of a fully
// transparent pixel may differ.
inline bool same_pixels(const RgbaImage& a, const RgbaImage& b, bool any_hidden_colour) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
  for (size_t i = 0; i < a.pixels.size(); i += 4) {
    const uint8_t* p = a.pixels.data() + i;
    const uint8_t* q = b.pixels.data() + i;
    if (p[3] != q[3]) return false;
    if (any_hidden_colour && p[3] == 0) continue;
    if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) return false;
  }
  return true;
}

}  // namespace rivello::fuzz
