// The lossless reductions: which encodings can hold exactly the decoded pixels, and packing the
// pixels into one of them.
#include <algorithm>
#include <cstring>

#include "optimiser_internal.hpp"

namespace rivello::png {
namespace {

inline uint32_t rgba_at(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The smallest gray bit depth that holds every gray value seen: values of a depth d below 8
// are the multiples of 255 / (2^d - 1).
int gray_depth(const std::array<bool, 256>& seen) {
  bool d1 = true, d2 = true, d4 = true;
  for (int v = 0; v < 256; ++v) {
    if (!seen[v]) continue;
    d1 = d1 && v % 255 == 0;
    d2 = d2 && v % 85 == 0;
    d4 = d4 && v % 17 == 0;
  }
  return d1 ? 1 : d2 ? 2 : d4 ? 4 : 8;
}

// Below this many bytes of unfiltered pixels, every lossless encoding is tried.
constexpr size_t kSmallImageBytes = 16384;

int palette_depth(size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

std::vector<Encoding> encodings_8bit(const SourceImage& img) {
  const size_t n = img.pixel_count();
  const uint8_t* px = img.px.data();

  bool opaque = true, gray = true, binary_alpha = true, uniform_transparent = true;
  bool any_transparent = false, palette_ok = true;
  uint32_t transparent_rgb = 0;
  ColourTable table;
  std::array<bool, 256> gray_seen{};

  uint32_t prev = ~rgba_at(px);  // differs from the first pixel
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = rgba_at(px + 4 * i);
    if (c == prev) continue;
    prev = c;
    const uint8_t r = c & 0xff, g = (c >> 8) & 0xff, b = (c >> 16) & 0xff, a = c >> 24;
    opaque = opaque && a == 255;
    if (r != g || g != b) gray = false;
    gray_seen[r] = true;
    if (a != 0 && a != 255) binary_alpha = false;
    if (a == 0) {
      if (!any_transparent) {
        any_transparent = true;
        transparent_rgb = c & 0xffffff;
      } else if ((c & 0xffffff) != transparent_rgb) {
        uniform_transparent = false;
      }
    }
    if (palette_ok) palette_ok = table.insert(c);
  }

  // One colour key (tRNS) can stand for the alpha channel when every transparent pixel has the
  // same colour and no opaque pixel has it.
  bool key_ok = !opaque && binary_alpha && uniform_transparent;
  if (key_ok) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t c = rgba_at(px + 4 * i);
      if ((c >> 24) == 255 && (c & 0xffffff) == transparent_rgb) {
        key_ok = false;
        break;
      }
    }
  }

  Encoding direct;
  if (gray) {
    const int gd = gray_depth(gray_seen);
    if (opaque || key_ok) {
      direct.colour_type = 0;
      direct.bit_depth = static_cast<uint8_t>(gd);
      if (key_ok) {
        direct.has_key = true;
        direct.key[0] = static_cast<uint16_t>((transparent_rgb & 0xff) >> (8 - gd));
      }
    } else {
      direct.colour_type = 4;
      direct.bit_depth = 8;
    }
  } else {
    direct.colour_type = opaque || key_ok ? 2 : 6;
    direct.bit_depth = 8;
    if (key_ok) {
      direct.has_key = true;
      direct.key = {static_cast<uint16_t>(transparent_rgb & 0xff),
                    static_cast<uint16_t>((transparent_rgb >> 8) & 0xff),
                    static_cast<uint16_t>((transparent_rgb >> 16) & 0xff)};
    }
  }
  if (!palette_ok) return {direct};

  // Palette in order of first appearance, the entries that are not opaque moved to the front
  // so that tRNS lists only them.
  Encoding palette;
  palette.colour_type = 3;
  palette.palette = table.colours();
  std::stable_partition(palette.palette.begin(), palette.palette.end(),
                        [](uint32_t c) { return (c >> 24) != 255; });
  palette.bit_depth = static_cast<uint8_t>(palette_depth(palette.palette.size()));

  // A palette of up to 256 colours stores a colour image in a third or a quarter of the bytes
  // and wins but for the smallest images, where the PLTE chunk can outweigh the saving; gray
  // images keep their natural gray scale unless a palette needs fewer bits.
  // The preferred encoding comes first: the quick presets try only that one.
  const bool small = direct.row_bytes(img.width) * img.height <= kSmallImageBytes;
  if (gray && direct.bits_per_pixel() <= palette.bits_per_pixel()) {
    if (small) return {direct, palette};
    return {direct};
  }
  if (small || gray) return {palette, direct};
  return {palette};
}

std::vector<Encoding> encodings_16bit(const SourceImage& img) {
  const size_t n = img.pixel_count();
  const uint8_t* px = img.px.data();
  bool opaque = true, gray = true, binary_alpha = true, uniform_transparent = true;
  bool any_transparent = false;
  const uint8_t* transparent = nullptr;  // first transparent pixel
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = px + 8 * i;
    const uint16_t r = be16(p), g = be16(p + 2), b = be16(p + 4), a = be16(p + 6);
    opaque = opaque && a == 0xffff;
    if (r != g || g != b) gray = false;
    if (a != 0 && a != 0xffff) binary_alpha = false;
    if (a == 0) {
      if (!any_transparent) {
        any_transparent = true;
        transparent = p;
      } else if (std::memcmp(p, transparent, 6) != 0) {
        uniform_transparent = false;
      }
    }
  }
  bool key_ok = !opaque && binary_alpha && uniform_transparent;
  if (key_ok) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = px + 8 * i;
      if (be16(p + 6) == 0xffff && std::memcmp(p, transparent, 6) == 0) {
        key_ok = false;
        break;
      }
    }
  }
  Encoding e;
  e.bit_depth = 16;
  if (gray) {
    e.colour_type = opaque || key_ok ? 0 : 4;
  } else {
    e.colour_type = opaque || key_ok ? 2 : 6;
  }
  if (key_ok) {
    e.has_key = true;
    e.key = {be16(transparent), be16(transparent + 2), be16(transparent + 4)};
  }
  return {e};
}

// Packs `count` pixels of row y, starting at column x0 and stepping dx, into dst.
void pack_row(const SourceImage& img, const Encoding& enc, const ColourTable& table, uint32_t y, uint32_t x0,
              uint32_t dx, uint32_t count, uint8_t* dst) {
  const size_t pb = img.pixel_bytes();
  const uint8_t* p = img.px.data() + (size_t{y} * img.width + x0) * pb;
  const size_t step = size_t{dx} * pb;

  if (enc.bit_depth == 16) {
    for (uint32_t i = 0; i < count; ++i, p += step) {
      switch (enc.colour_type) {
        case 6:
          std::memcpy(dst, p, 8), dst += 8;
          break;
        case 2:
          std::memcpy(dst, p, 6), dst += 6;
          break;
        case 4:
          dst[0] = p[0], dst[1] = p[1], dst[2] = p[6], dst[3] = p[7], dst += 4;
          break;
        default:
          dst[0] = p[0], dst[1] = p[1], dst += 2;
          break;
      }
    }
    return;
  }
  switch (enc.colour_type) {
    case 6:
      if (dx == 1) {
        std::memcpy(dst, p, size_t{count} * 4);
      } else {
        for (uint32_t i = 0; i < count; ++i, p += step, dst += 4) std::memcpy(dst, p, 4);
      }
      return;
    case 2:
      for (uint32_t i = 0; i < count; ++i, p += step, dst += 3) dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
      return;
    case 4:
      for (uint32_t i = 0; i < count; ++i, p += step, dst += 2) dst[0] = p[0], dst[1] = p[3];
      return;
    default:
      break;
  }

  // One sample a pixel, gray or palette index, at 1, 2, 4 or 8 bits.
  const int d = enc.bit_depth;
  const bool indexed = enc.colour_type == 3;
  uint32_t last = 0;
  int last_index = -1;
  unsigned acc = 0;
  int bits = 0;
  for (uint32_t i = 0; i < count; ++i, p += step) {
    unsigned v;
    if (indexed) {
      const uint32_t c = rgba_at(p);
      if (last_index < 0 || c != last) {
        last = c;
        last_index = table.find(c);
      }
      v = static_cast<unsigned>(last_index);
    } else {
      v = p[0] >> (8 - d);
    }
    if (d == 8) {
      *dst++ = static_cast<uint8_t>(v);
      continue;
    }
    acc = (acc << d) | v;
    bits += d;
    if (bits == 8) {
      *dst++ = static_cast<uint8_t>(acc);
      acc = 0;
      bits = 0;
    }
  }
  if (bits > 0) *dst = static_cast<uint8_t>(acc << (8 - bits));
}

struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole[] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

std::vector<Encoding> lossless_encodings(const SourceImage& img) {
  return img.depth == 16 ? encodings_16bit(img) : encodings_8bit(img);
}

bool pack_image(const SourceImage& img, const Encoding& enc, bool interlace, PackedImage& out) {
  out.parts.clear();
  out.rows = 0;
  size_t total = 0;
  const Pass* passes = interlace ? kAdam7 : kWhole;
  const int pass_count = interlace ? 7 : 1;
  for (int k = 0; k < pass_count; ++k) {
    const Pass& ps = passes[k];
    SubImage part;
    part.width = img.width > ps.x0 ? (img.width - ps.x0 + ps.dx - 1) / ps.dx : 0;
    part.height = img.height > ps.y0 ? (img.height - ps.y0 + ps.dy - 1) / ps.dy : 0;
    if (part.width == 0 || part.height == 0) continue;  // an empty pass stores nothing
    part.row_bytes = enc.row_bytes(part.width);
    part.offset = total;
    total += part.row_bytes * part.height;
    out.rows += part.height;
    out.parts.push_back(part);
  }
  if (!out.data.resize(total)) return false;

  ColourTable table;
  for (uint32_t c : enc.palette) table.insert(c);
  size_t k = 0;
  for (int pi = 0; pi < pass_count; ++pi) {
    const Pass& ps = passes[pi];
    if (img.width <= ps.x0 || img.height <= ps.y0) continue;
    const SubImage& part = out.parts[k++];
    for (uint32_t r = 0; r < part.height; ++r) {
      pack_row(img, enc, table, ps.y0 + r * ps.dy, ps.x0, ps.dx, part.width,
               out.data.data() + part.offset + r * part.row_bytes);
    }
  }
  return true;
}

}  // namespace rivello::png
