// PNG row filters and the two adaptive ways of choosing one per row: the smallest sum of
// absolute values, and "brute", which deflates each filtered candidate behind the row chosen
// before it and keeps the one that compresses smallest (short rows: an estimate of that size).
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "optimiser_internal.hpp"

namespace rivello::png {
namespace {

// The Paeth predictor of left a, up b and upper left c, written as selects rather than branches:
// the distances of a + b - c to a, b and c are |b - c|, |a - c| and |a + b - 2c|.
inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int b_or_c = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : b_or_c);
}

// Eight bytes at a time in a 64-bit word: lanes never carry into each other.
inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
constexpr uint64_t kLaneHigh = 0x8080808080808080u, kLaneLow7 = 0x7f7f7f7f7f7f7f7fu;
// x - y modulo 256 in every lane.
inline uint64_t lanes_minus(uint64_t x, uint64_t y) {
  return ((x | kLaneHigh) - (y & ~kLaneHigh)) ^ ((x ^ ~y) & kLaneHigh);
}
// (x + y) / 2 rounded down in every lane.
inline uint64_t lanes_average(uint64_t x, uint64_t y) { return (x & y) + (((x ^ y) >> 1) & kLaneLow7); }

// Writes row `cur` filtered with `type` to out; `prev` is the row above (zeros for the first).
void filter_row(int type, const uint8_t* cur, const uint8_t* prev, size_t n, size_t step, uint8_t* out) {
  const size_t head = step < n ? step : n;
  size_t i = 0;
  switch (type) {
    case 0:
      std::memcpy(out, cur, n);
      return;
    case 1:
      std::memcpy(out, cur, head);
      for (i = head; i + 8 <= n; i += 8) store8(out + i, lanes_minus(load8(cur + i), load8(cur + i - step)));
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - step]);
      return;
    case 2:
      for (; i + 8 <= n; i += 8) store8(out + i, lanes_minus(load8(cur + i), load8(prev + i)));
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      return;
    case 3:
      for (; i < head; ++i) out[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
      for (; i + 8 <= n; i += 8) {
        store8(out + i, lanes_minus(load8(cur + i), lanes_average(load8(cur + i - step), load8(prev + i))));
      }
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - step] + prev[i]) >> 1));
      return;
    default:
      for (; i < head; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - paeth(cur[i - step], prev[i], prev[i - step]));
      return;
  }
}

// Sum of the magnitudes of the filtered bytes read as signed values, the classic heuristic.
uint64_t abs_sum(const uint8_t* p, size_t n) {
  constexpr uint64_t kLaneLow = 0x0101010101010101u, kPairs = 0x00ff00ff00ff00ffu;
  constexpr size_t kWordsPerFold = 255;  // 255 words of pairs of at most 256: within 16 bits
  uint64_t s = 0;
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t pairs = 0;
    for (size_t w = 0; w < kWordsPerFold && i + 8 <= n; ++w, i += 8) {
      const uint64_t v = load8(p + i);
      // Each lane becomes its magnitude (at most 128): negated where its sign bit is set.
      const uint64_t negative = ((v & kLaneHigh) >> 7) * 0xff;
      const uint64_t m = (v ^ negative) + (negative & kLaneLow);
      pairs += (m & kPairs) + ((m >> 8) & kPairs);
    }
    s += (pairs & 0xffff) + ((pairs >> 16) & 0xffff) + ((pairs >> 32) & 0xffff) + (pairs >> 48);
  }
  for (; i < n; ++i) {
    const int v = static_cast<int8_t>(p[i]);
    s += static_cast<unsigned>(v < 0 ? -v : v);
  }
  return s;
}

// Rows narrower than this are costed by RowCoster instead of a deflate call: libdeflate sets up
// a 64 Ki-entry hash table on every call, which would outweigh the work on a short row.
constexpr size_t kDeflateTrialMinRow = 1024;

// The size a row would take in deflate, estimated without a compressor: a greedy LZ77 parse
// like the fastest deflate levels (4-byte hash, one candidate from the row above and one from
// the row itself), costed by the order-0 entropy of the length/literal and distance symbols of
// the row above and the candidate together, plus the extra bits. The hash tables are never
// cleared on the way: positions run on a counter that only grows, and entries from earlier rows
// fall outside the window.
class RowCoster {
 public:
  RowCoster() : above_table_(kSize, 0), row_table_(kSize, 0), log2_(kLogSize, 0.0f) {
    for (size_t i = 1; i < kLogSize; ++i) log2_[i] = static_cast<float>(std::log2(static_cast<double>(i)));
  }

  // The row above every candidate of the next calls to cost().
  void set_above(const uint8_t* a, size_t m) {
    above_ = nullptr;
    above_size_ = 0;
    above_stats_ = Stats{};
    parse(a, m, above_stats_);  // on its own: its share of the symbol statistics
    above_ = a;
    above_size_ = m;
    above_base_ = advance(m);
    for (size_t i = 0; i + kMinMatch <= m; ++i) {
      above_table_[hash(a + i)] = above_base_ + static_cast<uint32_t>(i);
    }
  }

  // Estimated bits of the row above followed by candidate `c`.
  double cost(const uint8_t* c, size_t n) {
    Stats st = above_stats_;
    parse(c, n, st);
    return entropy(st.litlen.data(), st.litlen.size(), st.symbols) +
           entropy(st.dist.data(), st.dist.size(), st.matches) + st.extra_bits;
  }

 private:
  static constexpr uint32_t kBits = 14, kSize = 1u << kBits;
  static constexpr size_t kLogSize = 1u << 16;
  static constexpr size_t kMinMatch = 4, kMaxMatch = 258;

  struct Stats {
    std::array<uint32_t, 286> litlen{};
    std::array<uint32_t, 30> dist{};
    size_t symbols = 0;
    size_t matches = 0;
    double extra_bits = 0;
  };

  static uint32_t hash(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 0x9e3779b1u) >> (32 - kBits);
  }
  // Deflate's length code (0-28, for symbols 257-285) and its number of extra bits.
  static int length_code(size_t len, int& extra) {
    static constexpr uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    int k = 28;
    while (kBase[k] > len) --k;
    extra = k < 8 || k == 28 ? 0 : (k - 4) / 4;
    return k;
  }
  // Deflate's distance code (0-29) and its number of extra bits.
  static int distance_code(size_t d, int& extra) {
    if (d <= 4) {
      extra = 0;
      return static_cast<int>(d) - 1;
    }
    const int b = 31 - __builtin_clz(static_cast<unsigned>(d - 1));
    extra = b - 1;
    return 2 * b + static_cast<int>(((d - 1) >> (b - 1)) & 1);
  }
  double lg(size_t v) const { return v < kLogSize ? log2_[v] : std::log2(static_cast<double>(v)); }
  double entropy(const uint32_t* f, size_t k, size_t total) const {
    double bits = 0;
    for (size_t i = 0; i < k; ++i) {
      if (f[i] != 0) bits += f[i] * (lg(total) - lg(f[i]));
    }
    return bits;
  }
  // Reserves n + 1 positions on the counter and answers the first.
  uint32_t advance(size_t n) {
    if (next_ > 0xf0000000u) {  // long before it wraps, start again from clean tables
      std::fill(above_table_.begin(), above_table_.end(), 0);
      std::fill(row_table_.begin(), row_table_.end(), 0);
      next_ = 1;
      above_ = nullptr;
      above_size_ = 0;
    }
    const uint32_t first = next_;
    next_ += static_cast<uint32_t>(n) + 1;
    return first;
  }

  void parse(const uint8_t* c, size_t n, Stats& st) {
    const uint32_t base = advance(n);
    const uint8_t* a = above_;
    const size_t m = above_size_;
    for (size_t i = 0; i < n;) {
      size_t best = 0, offset = 0;
      if (i + kMinMatch <= n) {
        const uint32_t h = hash(c + i);
        const uint32_t pa = above_table_[h];
        if (a != nullptr && pa >= above_base_ && pa < above_base_ + m) {
          // A match may run on from the row above into the candidate.
          const size_t j = pa - above_base_;
          size_t l = 0;
          while (i + l < n && l < kMaxMatch && (j + l < m ? a[j + l] : c[j + l - m]) == c[i + l]) ++l;
          if (l >= kMinMatch) best = l, offset = m - j + i;
        }
        const uint32_t pc = row_table_[h];
        if (pc >= base && pc < base + i) {
          const size_t j = pc - base;
          size_t l = 0;
          while (i + l < n && l < kMaxMatch && c[j + l] == c[i + l]) ++l;
          if (l >= kMinMatch && l > best) best = l, offset = i - j;
        }
        row_table_[h] = base + static_cast<uint32_t>(i);
      }
      ++st.symbols;
      if (best == 0) {
        ++st.litlen[c[i]];
        ++i;
        continue;
      }
      int length_extra = 0, distance_extra = 0;
      ++st.litlen[257 + length_code(best, length_extra)];
      ++st.dist[distance_code(offset, distance_extra)];
      ++st.matches;
      st.extra_bits += length_extra + distance_extra;
      for (size_t k = 1; k < best && i + k + kMinMatch <= n; ++k) {
        row_table_[hash(c + i + k)] = base + static_cast<uint32_t>(i + k);
      }
      i += best;
    }
  }

  std::vector<uint32_t> above_table_, row_table_;
  std::vector<float> log2_;
  const uint8_t* above_ = nullptr;
  size_t above_size_ = 0;
  uint32_t above_base_ = 0;
  uint32_t next_ = 1;
  Stats above_stats_;
};

}  // namespace

void plan_adaptive_filters(const PackedImage& img, int step, bool with_brute, FilterPlan& plan) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  // The fastest level: only the relative sizes of the five candidates matter.
  const std::unique_ptr<libdeflate_compressor, Free> quick(with_brute ? libdeflate_alloc_compressor(1)
                                                                      : nullptr);
  std::unique_ptr<RowCoster> coster;
  plan.min_sum.clear();
  plan.brute.clear();
  plan.min_sum.reserve(img.rows);
  plan.brute.reserve(img.rows);
  size_t widest = 0;
  for (const SubImage& part : img.parts) widest = part.row_bytes > widest ? part.row_bytes : widest;
  std::vector<uint8_t> zeros(widest, 0), scratch(widest * 5);
  // The row chosen by brute above the candidate, then the candidate.
  std::vector<uint8_t> window(2 * widest);
  std::vector<uint8_t> zout(quick ? libdeflate_deflate_compress_bound(quick.get(), 2 * widest) : 0);
  for (const SubImage& part : img.parts) {
    const size_t n = part.row_bytes;
    size_t above = 0;  // bytes of the brute row above in `window`
    const bool estimate = quick && n < kDeflateTrialMinRow;
    if (estimate && !coster) coster = std::make_unique<RowCoster>();
    for (uint32_t y = 0; y < part.height; ++y) {
      const uint8_t* cur = img.data.data() + part.offset + y * n;
      const uint8_t* prev = y == 0 ? zeros.data() : cur - n;
      int best_sum = 0, best_brute = 0;
      uint64_t sum_score = UINT64_MAX;
      size_t brute_score = SIZE_MAX;
      for (int t = 0; t < 5; ++t) {
        uint8_t* out = scratch.data() + t * widest;
        filter_row(t, cur, prev, n, static_cast<size_t>(step), out);
        const uint64_t s = abs_sum(out, n);
        if (s < sum_score) sum_score = s, best_sum = t;
        if (estimate) {
          if (t == 0) coster->set_above(window.data(), above);
          const auto z = static_cast<size_t>(coster->cost(out, n));
          if (z < brute_score) brute_score = z, best_brute = t;
        } else if (quick) {
          // A candidate equal to an earlier one (a row repeating the one above gives zeros for
          // both up and Paeth) compresses to the same size and cannot be strictly smaller.
          bool repeat = false;
          for (int u = 0; u < t && !repeat; ++u) repeat = std::memcmp(scratch.data() + u * widest, out, n) == 0;
          if (repeat) continue;
          std::memcpy(window.data() + above, out, n);
          size_t z =
              libdeflate_deflate_compress(quick.get(), window.data(), above + n, zout.data(), zout.size());
          if (z == 0) z = SIZE_MAX - 1;
          if (z < brute_score) brute_score = z, best_brute = t;
        }
      }
      if (!quick) best_brute = best_sum;  // not asked for, or no memory for the compressor
      plan.min_sum.push_back(static_cast<uint8_t>(best_sum));
      plan.brute.push_back(static_cast<uint8_t>(best_brute));
      std::memcpy(window.data(), scratch.data() + best_brute * widest, n);
      above = n;
    }
  }
}

bool filter_image(const PackedImage& img, int step, FilterStrategy strategy, const FilterPlan& plan,
                  ByteBuffer& out) {
  if (!out.resize(img.data.size() + img.rows)) return false;
  size_t widest = 0;
  for (const SubImage& part : img.parts) widest = part.row_bytes > widest ? part.row_bytes : widest;
  std::vector<uint8_t> zeros(widest, 0);
  uint8_t* dst = out.data();
  size_t row = 0;
  for (const SubImage& part : img.parts) {
    const size_t n = part.row_bytes;
    for (uint32_t y = 0; y < part.height; ++y, ++row) {
      const uint8_t* cur = img.data.data() + part.offset + y * n;
      const uint8_t* prev = y == 0 ? zeros.data() : cur - n;
      int type = 0;
      switch (strategy) {
        case FilterStrategy::none:
          type = 0;
          break;
        case FilterStrategy::sub:
          type = 1;
          break;
        case FilterStrategy::min_sum:
          type = plan.min_sum[row];
          break;
        case FilterStrategy::brute:
          type = plan.brute[row];
          break;
      }
      *dst++ = static_cast<uint8_t>(type);
      filter_row(type, cur, prev, n, static_cast<size_t>(step), dst);
      dst += n;
    }
  }
  return true;
}

}  // namespace rivello::png
