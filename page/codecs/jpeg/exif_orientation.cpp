#include "exif_orientation.h"

#include <cstring>

namespace rivello::jpeg {

namespace {

constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint16_t kTiffMagic = 42;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr uint64_t kEntrySize = 12;

// The TIFF structure after the Exif header; offsets in it count from its first byte. Offsets are
// 64-bit so that no 32-bit offset from the file plus a count can wrap around (size_t is 32 bits
// in the WebAssembly module).
class Tiff {
 public:
  Tiff(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reads the byte order from the header; false when it is neither "II" nor "MM".
  bool read_byte_order() {
    if (size_ < 2 || data_[0] != data_[1]) {
      return false;
    }
    big_endian_ = data_[0] == 'M';
    return data_[0] == 'I' || data_[0] == 'M';
  }

  bool u16(uint64_t at, uint16_t& out) const {
    if (at + 2 > size_) {
      return false;
    }
    const uint8_t* p = data_ + at;
    out = big_endian_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    return true;
  }

  bool u32(uint64_t at, uint32_t& out) const {
    uint16_t first = 0;
    uint16_t second = 0;
    if (!u16(at, first) || !u16(at + 2, second)) {
      return false;
    }
    out = big_endian_ ? (uint32_t{first} << 16 | second) : (uint32_t{second} << 16 | first);
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  bool big_endian_ = false;
};

}  // namespace

bool is_exif_block(const uint8_t* body, size_t size) {
  return size >= sizeof kExifHeader && std::memcmp(body, kExifHeader, sizeof kExifHeader) == 0;
}

int exif_orientation(const uint8_t* body, size_t size) {
  if (!is_exif_block(body, size)) {
    return 1;
  }
  Tiff tiff(body + sizeof kExifHeader, size - sizeof kExifHeader);
  uint16_t magic = 0;
  uint32_t ifd0 = 0;
  uint16_t entries = 0;
  if (!tiff.read_byte_order() || !tiff.u16(2, magic) || magic != kTiffMagic || !tiff.u32(4, ifd0) ||
      !tiff.u16(ifd0, entries)) {
    return 1;
  }
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = uint64_t{ifd0} + 2 + i * kEntrySize;
    uint16_t tag = 0;
    if (!tiff.u16(entry, tag)) {
      return 1;
    }
    if (tag != kOrientationTag) {
      continue;
    }
    uint16_t type = 0;
    uint32_t count = 0;
    uint16_t value = 0;
    // A SHORT that fits the entry's value field is stored there, left-justified.
    if (!tiff.u16(entry + 2, type) || !tiff.u32(entry + 4, count) || !tiff.u16(entry + 8, value) ||
        type != kShortType || count != 1 || value < 1 || value > 8) {
      return 1;
    }
    return value;
  }
  return 1;
}

}  // namespace rivello::jpeg
