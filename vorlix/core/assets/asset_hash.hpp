#pragma once
// The perfect hash of the asset table. The packer (tools/) searches a seed and one displacement
// per bucket so that every key lands in its own slot; the lookup then costs one hash and one key
// comparison. Both sides include this header, so they cannot disagree.
#include <cstdint>
#include <string_view>

namespace vorlix::asset_hash {

// FNV-1a over the key, started from the seed, followed by a 64-bit finaliser so that the high
// and low halves are both well mixed.
constexpr uint64_t hash(uint64_t seed, std::string_view key) {
  uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The bucket a key falls into (the high half of its hash).
constexpr uint32_t bucket(uint64_t h, uint32_t bucket_count) {
  return static_cast<uint32_t>(h >> 32) % bucket_count;
}

// The slot of a key, given its bucket's displacement (the low half of its hash, moved and mixed).
constexpr uint32_t slot(uint64_t h, uint32_t displacement, uint32_t slot_count) {
  uint32_t x = static_cast<uint32_t>(h) + displacement * 0x9e3779b9u;
  x ^= x >> 16;
  x *= 0x85ebca6bu;
  x ^= x >> 13;
  x *= 0xc2b2ae35u;
  x ^= x >> 16;
  return x % slot_count;
}

}  // namespace vorlix::asset_hash
