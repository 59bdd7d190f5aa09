// Fuzzes the Exif orientation reader of the JPEG decoder. Built with ASan, so a read outside the
// block is caught. The first input byte picks the byte order and the mode:
// - raw: the rest of the input follows the Exif header and the byte order mark;
// - template: a camera's valid block holding orientation 1 to 8 (from the second byte), cut to the
//   length in the next two bytes, then changed by the (position, byte) pairs that follow.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "exif_orientation.h"
#include "fuzz_check.hpp"

namespace {

using rivello::fuzz::check;

// "Exif\0\0", the TIFF header, IFD0 with make (its text after the IFD), orientation and
// resolution unit, no IFD1.
std::vector<uint8_t> camera_block(bool big_endian, uint16_t orientation) {
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](uint16_t v) {
    b.push_back(big_endian ? v >> 8 : v & 0xFF);
    b.push_back(big_endian ? v & 0xFF : v >> 8);
  };
  auto u32 = [&](uint32_t v) {
    u16(big_endian ? v >> 16 : v & 0xFFFF);
    u16(big_endian ? v & 0xFFFF : v >> 16);
  };
  b.push_back(big_endian ? 'M' : 'I');
  b.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);
  // Each entry: tag, type, count, value (or the offset of a longer one).
  const uint32_t make_at = 8 + 2 + 3 * 12 + 4;
  u16(3);
  // clang-format off
  u16(0x010F); u16(2); u32(8); u32(make_at);
  u16(0x0112); u16(3); u32(1); u16(orientation); u16(0);
  u16(0x0128); u16(3); u32(1); u16(2); u16(0);
  // clang-format on
  u32(0);
  const char make[] = "Rivello";  // with its closing zero, 8 bytes
  b.insert(b.end(), make, make + sizeof make);
  return b;
}

// Reads the block from a heap buffer of exactly its size.
int orientation_of(const std::vector<uint8_t>& block) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[block.size()]);
  std::memcpy(copy.get(), block.data(), block.size());
  const int orientation = rivello::jpeg::exif_orientation(copy.get(), block.size());
  check(orientation >= 1 && orientation <= 8, "an orientation from 1 to 8");
  return orientation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool big_endian = data[0] & 1;
  if (data[0] & 2) {
    std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.push_back(big_endian ? 'M' : 'I');
    block.push_back(big_endian ? 'M' : 'I');
    block.insert(block.end(), data + 1, data + size);
    orientation_of(block);
    return 0;
  }
  if (size < 4) return 0;
  const uint16_t stored = data[1] % 8 + 1;
  std::vector<uint8_t> block = camera_block(big_endian, stored);
  const size_t full = block.size();
  block.resize(std::min<size_t>(full, data[2] | data[3] << 8));
  const bool changed = block.size() < full || size > 4;
  for (size_t i = 4; i + 1 < size && !block.empty(); i += 2) {
    block[data[i] % block.size()] = data[i + 1];
  }
  const int orientation = orientation_of(block);
  // The whole block, as the camera wrote it, gives its orientation.
  check(changed || orientation == stored, "the whole block gives its stored orientation");
  return 0;
}
