// Pieces of the optimiser, separated so that each can be read on its own: the full-precision
// source image, the lossless reductions, row filtering and the chunk writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/byte_buffer.h"

namespace rivello::png {

// The decoded input at its own precision: RGBA with 8-bit samples (4 bytes a pixel) or 16-bit
// samples (8 bytes a pixel, big-endian), rows without padding.
struct SourceImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 8;  // 8 or 16
  bool interlaced = false;
  ByteBuffer px;
  size_t pixel_bytes() const { return depth == 16 ? 8 : 4; }
  size_t pixel_count() const { return size_t{width} * height; }
};

// Decodes any PNG (first image) to RGBA at 8 or 16 bits per sample. False on failure.
bool read_source(const uint8_t* bytes, size_t size, SourceImage& out);

// 16-bit images whose every sample has equal high and low bytes become 8-bit images.
bool narrow_if_lossless(SourceImage& img);

// Sets the colour of every fully transparent pixel to zero.
void clear_transparent_colours(SourceImage& img);

// Maps up to 256 RGBA colours (packed R | G << 8 | B << 16 | A << 24) to palette indices.
class ColourTable {
 public:
  ColourTable() { slots_.fill(kEmpty); }
  // Index of `c`, or -1 when absent.
  int find(uint32_t c) const {
    for (uint32_t i = hash(c);; i = (i + 1) & kMask) {
      if (slots_[i] == kEmpty) return -1;
      if (colours_[slots_[i]] == c) return slots_[i];
    }
  }
  // Adds `c` if absent; false when the table already holds 256 other colours.
  bool insert(uint32_t c) {
    uint32_t i = hash(c);
    for (;; i = (i + 1) & kMask) {
      if (slots_[i] == kEmpty) break;
      if (colours_[slots_[i]] == c) return true;
    }
    if (colours_.size() == 256) return false;
    slots_[i] = static_cast<uint16_t>(colours_.size());
    colours_.push_back(c);
    return true;
  }
  const std::vector<uint32_t>& colours() const { return colours_; }

 private:
  static constexpr uint32_t kSize = 1024, kMask = kSize - 1;
  static constexpr uint16_t kEmpty = 0xffff;
  static uint32_t hash(uint32_t c) { return (c * 0x9e3779b1u) >> 22; }
  std::array<uint16_t, kSize> slots_{};
  std::vector<uint32_t> colours_;
};

// How the pixels are stored in the file.
struct Encoding {
  uint8_t colour_type = 6;  // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
  uint8_t bit_depth = 8;
  std::vector<uint32_t> palette;  // colour type 3: entries as packed RGBA
  bool has_key = false;           // colour types 0 and 2: the tRNS colour below is transparent
  std::array<uint16_t, 3> key{};  // at bit_depth scale; gray uses key[0]

  int channels() const {
    switch (colour_type) {
      case 2:
        return 3;
      case 4:
        return 2;
      case 6:
        return 4;
      default:
        return 1;
    }
  }
  int bits_per_pixel() const { return channels() * bit_depth; }
  // Bytes between a byte and the one it is predicted from in filters 1, 3 and 4.
  int filter_step() const { return bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8; }
  size_t row_bytes(uint32_t width) const { return (size_t{width} * bits_per_pixel() + 7) / 8; }
};

// Candidate encodings that lose nothing, the most promising first (at least one).
std::vector<Encoding> lossless_encodings(const SourceImage& img);

// One image of the stored data: the whole image, or one Adam7 pass.
struct SubImage {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t row_bytes = 0;
  size_t offset = 0;  // of its first row in the packed data
};

// The pixels in an encoding, unfiltered: rows packed as the file stores them, pass after pass
// when interlaced.
struct PackedImage {
  std::vector<SubImage> parts;
  ByteBuffer data;
  size_t rows = 0;  // over all parts
};

bool pack_image(const SourceImage& img, const Encoding& enc, bool interlace, PackedImage& out);

enum class FilterStrategy { none, sub, min_sum, brute };

// Filter types (0 to 4) per row for each strategy, rows counted over all parts.
struct FilterPlan {
  std::vector<uint8_t> min_sum;
  std::vector<uint8_t> brute;
};

// Scores every filter on every row once and fills the adaptive choices (brute only when asked:
// it deflates five candidates a row).
void plan_adaptive_filters(const PackedImage& img, int step, bool with_brute, FilterPlan& plan);

// The filtered stream that deflate compresses: per row the filter type byte, then the row.
bool filter_image(const PackedImage& img, int step, FilterStrategy strategy, const FilterPlan& plan,
                  ByteBuffer& out);

// Bytes of a file around its IDAT data: signature, IHDR, PLTE, tRNS, IDAT header and CRC, IEND.
size_t container_bytes(const Encoding& enc);

bool write_png_file(uint32_t width, uint32_t height, const Encoding& enc, bool interlace,
                    const uint8_t* zdata, size_t zsize, ByteBuffer& out);

}  // namespace rivello::png
