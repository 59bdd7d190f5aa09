#include "optimiser.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "optimiser_internal.hpp"

namespace rivello::png {
namespace {

// Level 2 ranks every candidate by a quick compression first and compresses only the best
// ones at the full level. The quick level and how close a runner-up must come to be tried at
// the full level were chosen on screenshots, photographs and palette images.
constexpr int kRankingLevel = 6;
constexpr size_t kMaxFinalists = 2;
constexpr double kFinalistMargin = 1.005;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Compressors by level, made on first use.
class Compressors {
 public:
  libdeflate_compressor* at(int level) {
    Compressor& c = by_level_[static_cast<size_t>(level)];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
  }

 private:
  std::array<Compressor, 13> by_level_;
};

// zlib stream of `in` into `out`; 0 when it would not fit in `limit` bytes (or on failure).
size_t compress(libdeflate_compressor* c, const ByteBuffer& in, size_t limit, ByteBuffer& out) {
  if (c == nullptr) return 0;
  const size_t bound = libdeflate_zlib_compress_bound(c, in.size());
  const size_t cap = limit < bound ? limit : bound;
  if (!out.resize(cap)) return 0;
  const size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), cap);
  out.resize(n);
  return n;
}

struct Trial {
  size_t encoding;
  FilterStrategy strategy;
  size_t estimate;  // whole file at the ranking level
};

constexpr FilterStrategy kStrategies[] = {FilterStrategy::none, FilterStrategy::sub, FilterStrategy::min_sum,
                                          FilterStrategy::brute};

// The single filter choice of the quick presets: none where a pixel is less than a byte or an
// index, the classic adaptive choice elsewhere.
FilterStrategy fixed_strategy(const Encoding& enc) {
  return enc.colour_type == 3 || enc.bit_depth < 8 ? FilterStrategy::none : FilterStrategy::min_sum;
}

}  // namespace

OptimiseResult optimise_png(const uint8_t* bytes, size_t size, const OptimiseOptions& options,
                            ByteBuffer& out) {
  SourceImage img;
  if (!read_source(bytes, size, img)) return OptimiseResult::failed;
  if (!narrow_if_lossless(img)) return OptimiseResult::failed;
  if (options.optimise_alpha) clear_transparent_colours(img);

  std::vector<Encoding> encodings = lossless_encodings(img);
  const bool quick = options.level <= 1;
  const bool exhaustive = options.level >= 3;
  const int final_level = options.level <= 0 ? 5 : options.level == 1 ? 10 : exhaustive ? 12 : 11;
  if (quick) encodings.resize(1);

  std::vector<PackedImage> packed(encodings.size());
  std::vector<FilterPlan> plans(encodings.size());
  std::vector<Trial> trials;
  for (size_t e = 0; e < encodings.size(); ++e) {
    if (!pack_image(img, encodings[e], options.interlace, packed[e])) return OptimiseResult::failed;
    if (quick) {
      const FilterStrategy s = fixed_strategy(encodings[e]);
      if (s == FilterStrategy::min_sum) {
        plan_adaptive_filters(packed[e], encodings[e].filter_step(), /*with_brute=*/false, plans[e]);
      }
      trials.push_back({e, s, 0});
      continue;
    }
    plan_adaptive_filters(packed[e], encodings[e].filter_step(), /*with_brute=*/true, plans[e]);
    for (FilterStrategy s : kStrategies) trials.push_back({e, s, 0});
  }
  img.px = ByteBuffer();  // every encoding is packed: the decoded pixels are done with

  Compressors compressors;
  ByteBuffer filtered, z, best_z;
  size_t best_file = SIZE_MAX;
  size_t best_encoding = 0;

  // Compresses one trial at the final level and keeps it if it is the smallest so far.
  auto finish = [&](const Trial& t) -> bool {
    const Encoding& enc = encodings[t.encoding];
    if (!filter_image(packed[t.encoding], enc.filter_step(), t.strategy, plans[t.encoding], filtered)) {
      return false;
    }
    const size_t overhead = container_bytes(enc);
    if (best_file != SIZE_MAX && overhead >= best_file) return true;  // cannot be smaller
    const size_t limit = best_file == SIZE_MAX ? SIZE_MAX : best_file - overhead;
    const size_t n = compress(compressors.at(final_level), filtered, limit, z);
    if (n != 0 && n + overhead < best_file) {
      best_file = n + overhead;
      best_encoding = t.encoding;
      std::swap(z, best_z);
    }
    return true;
  };

  if (trials.size() == 1 || exhaustive) {
    for (const Trial& t : trials) {
      if (!finish(t)) return OptimiseResult::failed;
    }
  } else {
    // Rank at the quick level; a trial that cannot beat the best estimate stops early.
    size_t best_estimate = SIZE_MAX;
    for (Trial& t : trials) {
      const Encoding& enc = encodings[t.encoding];
      if (!filter_image(packed[t.encoding], enc.filter_step(), t.strategy, plans[t.encoding], filtered)) {
        return OptimiseResult::failed;
      }
      const size_t overhead = container_bytes(enc);
      const size_t margin = best_estimate == SIZE_MAX
                                ? SIZE_MAX
                                : static_cast<size_t>(static_cast<double>(best_estimate) * kFinalistMargin);
      const size_t limit = margin == SIZE_MAX ? SIZE_MAX : (margin > overhead ? margin - overhead : 1);
      const size_t n = compress(compressors.at(kRankingLevel), filtered, limit, z);
      t.estimate = n == 0 ? SIZE_MAX : n + overhead;
      best_estimate = std::min(best_estimate, t.estimate);
    }
    std::stable_sort(trials.begin(), trials.end(),
                     [](const Trial& a, const Trial& b) { return a.estimate < b.estimate; });
    for (size_t i = 0; i < trials.size() && i < kMaxFinalists; ++i) {
      const Trial& t = trials[i];
      if (i > 0 &&
          (t.estimate == SIZE_MAX ||
           static_cast<double>(t.estimate) > static_cast<double>(trials[0].estimate) * kFinalistMargin)) {
        break;
      }
      if (!finish(t)) return OptimiseResult::failed;
    }
  }
  if (best_file == SIZE_MAX) return OptimiseResult::failed;

  if (best_file >= size && img.interlaced == options.interlace) return OptimiseResult::unchanged;
  if (!write_png_file(img.width, img.height, encodings[best_encoding], options.interlace, best_z.data(),
                      best_z.size(), out)) {
    return OptimiseResult::failed;
  }
  return OptimiseResult::written;
}

}  // namespace rivello::png
