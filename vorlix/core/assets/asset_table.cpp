// The packed asset table: perfect-hash lookup and brotli decoding of one entry.
#include <algorithm>
#include <cstring>
#include <memory>

#include <brotli/decode.h>

#include "asset_hash.hpp"
#include "vorlix/assets/assets.hpp"

namespace vorlix {

namespace {

// This is the size of each of the two stack buffers the decoder works through.
constexpr size_t kWorkBuffer = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

// Returns nullopt when the decoder cannot be created, or when the data is corrupt, truncated or
// followed by extra bytes.
std::optional<std::string> decode_asset_stream(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  out.reserve(stream.size());
  // The stream is read through one working buffer and decoded into the other, which is
  // emptied into the output whenever the decoder fills it.
  uint8_t in_buf[kWorkBuffer];
  uint8_t out_buf[kWorkBuffer];
  size_t consumed = 0;  // bytes of the stream moved into in_buf so far
  size_t avail_in = 0;
  const uint8_t* next_in = in_buf;

  for (;;) {
    // Input is refilled only once the decoder has taken all of the previous chunk, so no unread
    // bytes are overwritten.
    if (avail_in == 0 && consumed < stream.size()) {
      const size_t n = std::min(kWorkBuffer, stream.size() - consumed);
      std::memcpy(in_buf, stream.data() + consumed, n);
      consumed += n;
      avail_in = n;
      next_in = in_buf;
    }
    size_t avail_out = kWorkBuffer;
    uint8_t* next_out = out_buf;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output produced in this round is appended before the result is looked at, so full rounds
    // that report NEEDS_MORE_OUTPUT are kept too.
    out.append(reinterpret_cast<const char*>(out_buf), kWorkBuffer - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One complete stream and nothing after it.
        if (avail_in != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more, but the stream has nothing left.
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// A single probe: the seeded hash chooses a bucket, and that bucket's displacement chooses the
// slot. Every key lands on some slot, so the stored key must be compared, and empty-key slots
// count as vacant.
const AssetEntry* AssetTable::find(std::string_view key) const {
  if (data_.slots.empty() || data_.displacements.empty()) return nullptr;
  const uint64_t h = asset_hash::hash(data_.seed, key);
  const uint32_t b = asset_hash::bucket(h, static_cast<uint32_t>(data_.displacements.size()));
  const uint32_t s = asset_hash::slot(h, data_.displacements[b], static_cast<uint32_t>(data_.slots.size()));
  const AssetEntry& e = data_.slots[s];
  if (e.key.empty() || e.key != key) return nullptr;
  return &e;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return decode_asset_stream(e->stream);
}

// The views point into the table's entries and are returned in sorted order.
std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  out.reserve(data_.slots.size());
  for (const AssetEntry& e : data_.slots)
    if (!e.key.empty()) out.push_back(e.key);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> AssetTable::digests(std::string_view) const { return {}; }

}  // namespace vorlix
