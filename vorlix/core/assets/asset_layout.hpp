#pragma once
// The search for the asset table's perfect hash, run by the packer at build time: hash and
// displace. Keys fall into buckets by the high half of their hash; buckets are placed largest
// first, each with the first displacement that moves all of its keys into free slots. A seed
// whose buckets cannot all be placed is replaced by the next; the table grows only when no seed
// fits.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "asset_hash.hpp"

namespace vorlix::asset_hash {

struct Layout {
  uint64_t seed = 0;
  std::vector<uint32_t> displacements;  // one per bucket
  std::vector<int> slots;               // index of the key in each slot, -1 for an unused slot
};

inline std::optional<Layout> try_layout(const std::vector<std::string_view>& keys, uint64_t seed,
                                        uint32_t slot_count) {
  const auto n = static_cast<uint32_t>(keys.size());
  const uint32_t bucket_count = std::max<uint32_t>(1, (n + 3) / 4);
  std::vector<uint64_t> hashes(n);
  std::vector<std::vector<uint32_t>> buckets(bucket_count);
  for (uint32_t i = 0; i < n; ++i) {
    hashes[i] = hash(seed, keys[i]);
    buckets[bucket(hashes[i], bucket_count)].push_back(i);
  }
  std::vector<uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  Layout layout;
  layout.seed = seed;
  layout.displacements.assign(bucket_count, 0);
  layout.slots.assign(slot_count, -1);
  std::vector<uint32_t> taken;
  for (uint32_t b : order) {
    if (buckets[b].empty()) break;
    bool placed = false;
    for (uint32_t d = 0; d < (1u << 16) && !placed; ++d) {
      taken.clear();
      bool fits = true;
      for (uint32_t i : buckets[b]) {
        const uint32_t s = slot(hashes[i], d, slot_count);
        if (layout.slots[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(s);
      }
      if (!fits) continue;
      for (size_t k = 0; k < taken.size(); ++k) layout.slots[taken[k]] = static_cast<int>(buckets[b][k]);
      layout.displacements[b] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

// A layout for distinct keys (nothing for an empty key set, or when keys repeat).
inline std::optional<Layout> find_layout(const std::vector<std::string_view>& keys) {
  const auto n = static_cast<uint32_t>(keys.size());
  if (n == 0) return std::nullopt;
  std::vector<std::string_view> sorted(keys);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  for (uint32_t slot_count = n; slot_count <= 4 * n; slot_count += std::max<uint32_t>(1, n / 8)) {
    for (uint64_t seed = 0; seed < 256; ++seed)
      if (std::optional<Layout> l = try_layout(keys, seed, slot_count)) return l;
  }
  return std::nullopt;
}

// The slot the lookup computes for a key under a layout.
inline uint32_t slot_of(const Layout& layout, std::string_view key) {
  const uint64_t h = hash(layout.seed, key);
  const uint32_t b = bucket(h, static_cast<uint32_t>(layout.displacements.size()));
  return slot(h, layout.displacements[b], static_cast<uint32_t>(layout.slots.size()));
}

}  // namespace vorlix::asset_hash
