// Writing the optimised file: signature, IHDR, PLTE, tRNS, IDAT, IEND and nothing else.
#include <libdeflate.h>

#include "optimiser_internal.hpp"

namespace rivello::png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG caps a chunk's length at 2^31 - 1 bytes, so longer compressed data is split over several
// IDAT chunks.
constexpr size_t kMaxChunk = 0x7fffffffu;

// PNG stores lengths, CRCs and IHDR fields big-endian.
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes length, type, data and CRC, 12 bytes plus n. The CRC covers the type and data but not the
// length. Gives false when any append fails.
bool put_chunk(ByteBuffer& out, const char type[4], const uint8_t* data, size_t n) {
  uint8_t head[8];
  put32(head, static_cast<uint32_t>(n));
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  // A null buffer would make libdeflate answer its initial value instead.
  if (n != 0) crc = libdeflate_crc32(crc, data, n);
  uint8_t tail[4];
  put32(tail, crc);
  return out.append(head, 8) && out.append(data, n) && out.append(tail, 4);
}

// Counts entries up to the last one that is not opaque. For example, alphas {0, 128, 255, 255}
// give 2, and an all-opaque palette gives 0, so no tRNS is written.
size_t trns_entries(const Encoding& enc) {
  size_t n = 0;
  for (size_t i = 0; i < enc.palette.size(); ++i) {
    if ((enc.palette[i] >> 24) != 255) n = i + 1;
  }
  return n;
}

size_t trns_bytes(const Encoding& enc) {
  if (enc.colour_type == 3) return trns_entries(enc);
  if (!enc.has_key) return 0;
  // A key is written as 16-bit samples whatever the bit depth: one for gray, three for RGB.
  return enc.colour_type == 0 ? 2 : 6;
}

}  // namespace

size_t container_bytes(const Encoding& enc) {
  // 8 + 25 + 12 + 12 = 57 bytes before any PLTE or tRNS.
  size_t n = 8 + (12 + 13) + 12 + 12;  // signature, IHDR, IDAT framing, IEND
  if (enc.colour_type == 3) n += 12 + 3 * enc.palette.size();
  const size_t t = trns_bytes(enc);
  if (t != 0) n += 12 + t;
  return n;
}

bool write_png_file(uint32_t width, uint32_t height, const Encoding& enc, bool interlace,
                    const uint8_t* zdata, size_t zsize, ByteBuffer& out) {
  out.clear();
  // Each IDAT chunk beyond the first adds another 12 bytes of framing.
  if (!out.reserve(container_bytes(enc) + zsize + 12 * (zsize / kMaxChunk))) return false;
  out.append(kSignature, 8);

  uint8_t ihdr[13];
  put32(ihdr, width);
  put32(ihdr + 4, height);
  ihdr[8] = enc.bit_depth;
  ihdr[9] = enc.colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = interlace ? 1 : 0;
  if (!put_chunk(out, "IHDR", ihdr, sizeof ihdr)) return false;

  if (enc.colour_type == 3) {
    uint8_t plte[3 * 256];
    for (size_t i = 0; i < enc.palette.size(); ++i) {
      plte[3 * i] = enc.palette[i] & 0xff;
      plte[3 * i + 1] = (enc.palette[i] >> 8) & 0xff;
      plte[3 * i + 2] = (enc.palette[i] >> 16) & 0xff;
    }
    if (!put_chunk(out, "PLTE", plte, 3 * enc.palette.size())) return false;
    uint8_t trns[256];
    const size_t n = trns_entries(enc);
    for (size_t i = 0; i < n; ++i) trns[i] = static_cast<uint8_t>(enc.palette[i] >> 24);
    if (n != 0 && !put_chunk(out, "tRNS", trns, n)) return false;
  } else if (enc.has_key) {
    uint8_t trns[6];
    const size_t samples = enc.colour_type == 0 ? 1 : 3;
    for (size_t i = 0; i < samples; ++i) {
      trns[2 * i] = static_cast<uint8_t>(enc.key[i] >> 8);
      trns[2 * i + 1] = static_cast<uint8_t>(enc.key[i]);
    }
    if (!put_chunk(out, "tRNS", trns, 2 * samples)) return false;
  }

  size_t done = 0;
  // A do-while loop, so empty data still yields one IDAT chunk, as container_bytes counts.
  do {
    const size_t n = zsize - done < kMaxChunk ? zsize - done : kMaxChunk;
    if (!put_chunk(out, "IDAT", zdata + done, n)) return false;
    done += n;
  } while (done < zsize);
  // With n of zero, put_chunk never hands the null pointer to the CRC.
  return put_chunk(out, "IEND", nullptr, 0);
}

}  // namespace rivello::png
