// File bytes as JSON arrays of numbers: the printer of replies and the scanner of arguments,
// each in one pass without building a JSON value per byte.
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_text.hpp"
#include "vorlix/channel/byte_array.hpp"
#include "vorlix/channel/args.hpp"

namespace vorlix {

using json_text::ByteOutput;
using json_text::is_ws;
using json_text::TextWindow;

Result<uint8_t> json_to_u8(const nlohmann::json& e) {
  if (e.is_number_unsigned() && e.get<uint64_t>() <= 255) return static_cast<uint8_t>(e.get<uint64_t>());
  if (e.is_number_integer()) return make_error("invalid value: integer `" + e.dump() + "`, expected u8");
  return make_error(invalid_type_reason(e, "u8"));
}

namespace {

// Every byte value as its decimal digits followed by a comma, padded to 4 bytes, in the low 32
// bits of its entry; the text's length in the next byte. One load per value.
struct ByteText {
  std::array<uint64_t, 256> entry{};
  ByteText() {
    for (int i = 0; i < 256; ++i) {
      char buf[8] = {};
      const int n = std::snprintf(buf, sizeof buf, "%d,", i);
      uint32_t text;
      std::memcpy(&text, buf, 4);
      entry[i] = uint64_t{text} | uint64_t(n) << 32;
    }
  }
};

const ByteText kByteText;

// One value's text at `out` (4 bytes written, the text's length kept).
inline char* print_one(char* out, uint8_t value) {
  const uint64_t e = kByteText.entry[value];
  const uint32_t text = static_cast<uint32_t>(e);
  std::memcpy(out, &text, 4);
  return out + (e >> 32);
}

}  // namespace

char* print_byte_values(char* out, const uint8_t* data, size_t size) {
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    out = print_one(out, data[i]);
    out = print_one(out, data[i + 1]);
    out = print_one(out, data[i + 2]);
    out = print_one(out, data[i + 3]);
  }
  for (; i < size; ++i) out = print_one(out, data[i]);
  return out;
}

size_t print_byte_values_until(char*& out, const char* end, const uint8_t* data, size_t size) {
  // Values take at most 4 characters each: a quarter of the room always fits, without a check
  // per value; then a quarter of what is left, and so on.
  size_t i = 0;
  while (i < size) {
    const size_t sure = std::min(size - i, static_cast<size_t>(end - out) / 4);
    if (sure == 0) break;
    out = print_byte_values(out, data + i, sure);
    i += sure;
  }
  return i;
}

uint64_t byte_values_text_size(const uint8_t* data, size_t size) {
  // Two characters per value (a digit and the comma), one more from 10 and one more from 100.
  uint64_t n = 2 * uint64_t{size};
  size_t i = 0;
#if defined(__SSE2__)
  // Each lane counts down by one for a value below 100 and once more for one below 10 (a true
  // compare is -1); at most 2 per block, so 127 blocks fit a byte lane before it is summed.
  const __m128i nine = _mm_set1_epi8(9), ninety_nine = _mm_set1_epi8(99), zero = _mm_setzero_si128();
  while (i + 16 <= size) {
    const size_t blocks = std::min<size_t>((size - i) / 16, 127);
    __m128i extra = zero;
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      // A value is 10 or more where max(v, 9) is not 9, 100 or more where max(v, 99) is not 99.
      extra = _mm_add_epi8(extra, _mm_cmpeq_epi8(_mm_max_epu8(v, nine), nine));
      extra = _mm_add_epi8(extra, _mm_cmpeq_epi8(_mm_max_epu8(v, ninety_nine), ninety_nine));
    }
    const __m128i below = _mm_sub_epi8(zero, extra);
    const __m128i sums = _mm_sad_epu8(below, zero);
    const uint64_t short_ones = static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                                static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    n += 2 * uint64_t{blocks} * 16 - short_ones;
  }
#endif
  for (; i < size; ++i) n += (data[i] >= 10) + (data[i] >= 100);
  return n;
}

void append_byte_array(std::string& out, const uint8_t* data, size_t size) {
  size_t start = out.size();
  // 4 bytes per value at most (the last 4-byte copy included), plus the brackets.
  out.resize(start + size * 4 + 2);
  char* o = out.data() + start;
  *o++ = '[';
  o = print_byte_values(o, data, size);
  if (size) --o;  // over the last comma
  *o++ = ']';
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string encode_byte_array(const uint8_t* data, size_t size) {
  std::string s;
  append_byte_array(s, data, size);
  return s;
}

namespace {

unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }

// Position after the JSON number that starts at t[i], or npos when there is none.
size_t skip_number(std::string_view t, size_t i) {
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && digit_of(t[i]) <= 9) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return std::string_view::npos;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return std::string_view::npos;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return std::string_view::npos;
  }
  return i;
}

// Whether the text of one value, as json_text::take_value found it, is one valid JSON value.
// Numbers and literals are checked here; strings, arrays and records by the generic reader,
// without building them.
bool checked_value(std::string_view v) {
  if (v.empty()) return false;
  const char c = v[0];
  if (c == '-' || digit_of(c) <= 9) {
    // The grammar here; whether it is too large for the reader (1e400), by the reader.
    if (skip_number(v, 0) != v.size()) return false;
    const bool may_overflow = v.size() > 20 || v.find_first_of("eE") != std::string_view::npos;
    return !may_overflow || nlohmann::json::accept(v);
  }
  if (v == "true" || v == "false" || v == "null") return true;
  return (c == '"' || c == '[' || c == '{') && nlohmann::json::accept(v);
}

#if defined(__SSE2__)
uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bulk part, 64 bytes at a time, from s (the start of an element, or blanks before one).
// A block made only of digits, commas and blanks is checked with bit masks: numbers and commas
// alternate, no run of four digits, no leading zero. Then every number is read on its own from
// where it starts; the numbers do not depend on each other, so the reads overlap. A block with
// anything else in it, or a number above 255, ends the bulk part and is left to the caller.
// Returns where the caller goes on (again the start of an element or blanks before one, so a
// number cut by the last whole block is taken back), sets `o` to match, and `retry` to where the
// bulk part may be worth trying again.
const char* spaced_blocks(const char* s, const char* end, uint8_t*& o, const char*& retry) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r');
  const __m128i zero_digit = _mm_setzero_si128();
  auto bits = [](__m128i m) { return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))); };
  const char* p = s;
  uint8_t* out = o;
  const char* resume = s;
  uint8_t* out_resume = o;
  const char* last_number = nullptr;
  bool expect_number = true;
  uint64_t prev_digits = 0;       // the previous block's digit mask
  uint64_t zero_start_carry = 0;  // the previous block ended on a number starting with "0"
  retry = end;
  while (end - p >= 64 + 4) {
    uint64_t commas = 0, digits = 0, zeros = 0;
    __m128i chunks[4];
    for (int k = 0; k < 4; ++k) {
      chunks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i x = _mm_sub_epi8(chunks[k], zero);
      commas |= bits(_mm_cmpeq_epi8(chunks[k], comma)) << (16 * k);
      digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(x, nine), x)) << (16 * k);
      zeros |= bits(_mm_cmpeq_epi8(x, zero_digit)) << (16 * k);
    }
    retry = p + 64;
    const uint64_t starts = digits & ~((digits << 1) | (prev_digits >> 63));
    const uint64_t tokens = starts | commas;
    uint64_t out_of_order;
    const uint64_t other = ~(commas | digits);
    if (other == 0) {
      // Digits and commas only: a number follows every comma, so only a comma after a comma (or
      // where a number is due) and a number where a comma is due can be out of place.
      out_of_order =
          (commas & ((commas << 1) | uint64_t{expect_number})) | (starts & uint64_t{!expect_number});
    } else {
      uint64_t blanks = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i c = chunks[k];
        const __m128i is_blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, space), _mm_cmpeq_epi8(c, tab)),
                                              _mm_or_si128(_mm_cmpeq_epi8(c, lf), _mm_cmpeq_epi8(c, cr)));
        blanks |= bits(is_blank) << (16 * k);
      }
      if (other != blanks) break;
      // Blanks aside, numbers and commas alternate: by the parity of how many came before, each
      // must be the kind expected there.
      const uint64_t odd = prefix_xor(tokens);
      out_of_order = expect_number ? (commas & odd) | (starts & ~odd) : (starts & odd) | (commas & ~odd);
    }
    const uint64_t run4 = digits & ((digits << 1) | (prev_digits >> 63)) &
                          ((digits << 2) | (prev_digits >> 62)) & ((digits << 3) | (prev_digits >> 61));
    const uint64_t zero_starts = zeros & starts;
    if (out_of_order || run4 || (zero_starts & (digits >> 1)) || (zero_start_carry & digits)) break;

    unsigned too_big = 0;
    uint8_t* o2 = out;
    for (uint64_t m = starts; m;) {
      const char* num = p + __builtin_ctzll(m);
      m &= m - 1;
      uint32_t w;
      std::memcpy(&w, num, 4);
      const uint32_t t = w ^ 0x30303030u;  // digits become 0..9
      const uint32_t above9 = (((t & 0x7F7F7F7Fu) + 0x76767676u) | t) & 0x80808080u;
      if (above9 == 0) {  // four digits running into the next block
        too_big = 1000;
        break;
      }
      const unsigned len = static_cast<unsigned>(__builtin_ctz(above9)) >> 3;
      const uint32_t u = (t << ((3 - len) * 8)) & 0x00FFFFFFu;  // right-aligned digits
      const unsigned v = (u & 0xFF) * 100 + ((u >> 8) & 0xFF) * 10 + (u >> 16);
      too_big |= v;
      *o2++ = static_cast<uint8_t>(v);
    }
    if (too_big > 255) break;

    out = o2;
    if (starts) last_number = p + 63 - __builtin_clzll(starts);
    // The last token decides; commas and starts share no bit, so the larger mask has it.
    if (tokens) expect_number = commas > starts;
    prev_digits = digits;
    zero_start_carry = zero_starts >> 63;
    p += 64;
    if (expect_number) {
      resume = p;
      out_resume = out;
    } else {
      resume = last_number;  // its digits may go on past the block
      out_resume = out - 1;
    }
    if (other == 0) break;  // compact again: back to the faster loop
  }
  o = out_resume;
  return resume;
}

// The bulk part for the compact layout that JSON.stringify writes ("1,2,255"), 64 bytes at a
// time from s (the start of an element). A block made only of digits and commas is checked with
// bit masks: no empty number, no run of four digits, no leading zero. Then it is cut at its
// commas and every number is read on its own; the numbers do not depend on each other, so the
// reads overlap. Stops at the first block with anything else in it, or with a number above
// 255, and returns the start of the first element not taken.
const char* compact_blocks(const char* s, const char* end, uint8_t*& o) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_digit = _mm_setzero_si128();
  auto bits = [](__m128i m) { return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))); };
  const char* p = s;
  uint64_t prev_digits = 0;       // the previous block's digit mask
  uint64_t start_carry = 1;       // a number starts at the block's first byte
  uint64_t zero_start_carry = 0;  // the previous block ended on a number starting with "0"
  while (end - p >= 64 + 4) {
    uint64_t commas = 0, digits = 0, zeros = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i x = _mm_sub_epi8(chunk, zero);
      commas |= bits(_mm_cmpeq_epi8(chunk, comma)) << (16 * k);
      digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(x, nine), x)) << (16 * k);
      zeros |= bits(_mm_cmpeq_epi8(x, zero_digit)) << (16 * k);
    }
    if (~(commas | digits)) break;
    const uint64_t starts = (commas << 1) | start_carry;
    const uint64_t run4 = digits & ((digits << 1) | (prev_digits >> 63)) &
                          ((digits << 2) | (prev_digits >> 62)) & ((digits << 3) | (prev_digits >> 61));
    const uint64_t zero_starts = zeros & starts;
    if ((commas & starts) || run4 || (zero_starts & (digits >> 1)) || (zero_start_carry & digits)) break;

    const uint64_t next_start_carry = commas >> 63;
    const char* s2 = s;
    uint8_t* o2 = o;
    unsigned too_big = 0;
    while (commas) {
      const char* sep = p + __builtin_ctzll(commas);
      commas &= commas - 1;
      const unsigned shift = static_cast<unsigned>(3 - (sep - s2)) * 8;  // 1 to 3 digits
      uint32_t w;
      std::memcpy(&w, s2, 4);
      const uint32_t u = ((w ^ 0x30303030u) << shift) & 0x00FFFFFFu;  // right-aligned digits
      const unsigned v = (u & 0xFF) * 100 + ((u >> 8) & 0xFF) * 10 + (u >> 16);
      too_big |= v;
      *o2++ = static_cast<uint8_t>(v);
      s2 = sep + 1;
    }
    if (too_big > 255) break;
    s = s2;
    o = o2;
    prev_digits = digits;
    start_carry = next_start_carry;
    zero_start_carry = zero_starts >> 63;
    p += 64;
  }
  return s;
}

const char* scan_blocks(const char* s, const char* end, uint8_t*& o, const char*& retry) {
  for (;;) {
    s = compact_blocks(s, end, o);
    const char* before = s;
    s = spaced_blocks(s, end, o, retry);
    if (s <= before) return s;
  }
}
#endif

}  // namespace

namespace json_text {

ByteArrayScan scan_byte_array(TextWindow& w, ByteOutput& out, std::string* text) {
  ByteArrayScan r;
  const uint64_t start = w.base + w.pos;
  w.note(std::string_view(w.data + w.pos, 1));
  const char* p = w.data + w.pos + 1;
  const char* end = w.data + w.len;
  uint8_t* o = out.room(static_cast<size_t>(end - p));
  [[maybe_unused]] const char* retry = p;
  bool bytes = true;
  // Once the array is known not to be bytes (and its text is wanted): the text is kept up to the
  // byte at `mark` of the whole text; the rest from there is in the window.
  bool keeping = false;
  uint64_t mark = 0;
  auto keep = [&] {
    if (!keeping) return;
    const size_t from = static_cast<size_t>(mark - w.base);
    text->append(w.data + from, w.pos - from);
    mark = w.base + w.pos;
  };
  // The window moves on from p: what was written is handed over, the kept text caught up.
  auto refill = [&] {
    w.pos = static_cast<size_t>(p - w.data);
    out.commit(o);
    keep();
    const bool more = w.refill();
    p = w.data + w.pos;
    end = w.data + w.len;
    o = out.room(static_cast<size_t>(end - p));
    retry = p;
    return more;
  };
  auto skip_blanks = [&] {
    for (;;) {
      while (p < end && is_ws(*p)) ++p;
      if (p < end) return true;
      if (!refill()) return false;
    }
  };
  auto malformed = [&] {
    w.pos = static_cast<size_t>(p - w.data);
    return r;
  };

  if (!skip_blanks()) return malformed();
  if (*p != ']') {
    std::string value;
    for (;;) {
#if defined(__SSE2__)
      if (p >= retry) {
        // The bulk part writes while the array may still be bytes; after that only checks.
        uint8_t* bulk = o;
        p = scan_blocks(p, end, bulk, retry);
        if (bytes) o = bulk;
      }
#endif
      if ((p == end || is_ws(*p)) && !skip_blanks()) return malformed();
      // One to three digits without a leading zero, not followed by a fraction or an exponent.
      bool plain = false;
      if (digit_of(*p) <= 9) {
        const char* q = p;
        unsigned v = 0;
        while (q < end && q - p < 4 && digit_of(*q) <= 9) v = v * 10 + digit_of(*q++);
        if (q == end && q - p < 4) {
          // The number may go on in the next piece: read it again with that piece.
          if (!refill()) return malformed();
          continue;
        }
        plain = q - p < 4 && !(q - p > 1 && *p == '0') && v <= 255 && *q != '.' && *q != 'e' && *q != 'E';
        if (plain) {
          *o = static_cast<uint8_t>(v);
          o += bytes;
          p = q;
        }
      }
      if (!plain) {
        // Any other value, whole: is it JSON, and a byte after all?
        w.pos = static_cast<size_t>(p - w.data);
        out.commit(o);
        keep();
        value.clear();
        const uint64_t base = w.base;
        const bool taken = json_text::take_value(w, value);
        w.note(value);
        const bool moved = w.base != base;  // the window moved on meanwhile
        if (keeping && moved) {
          text->append(value);
          mark = w.base + w.pos;
        }
        p = w.data + w.pos;
        end = w.data + w.len;
        o = out.room(static_cast<size_t>(end - p));
        if (moved) retry = p;
        if (!taken || !checked_value(value)) return malformed();
        if (bytes) {
          // The first value that is not a byte gives the reason; the rest is only checked.
          const nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
          if (parsed.is_discarded()) return malformed();
          if (auto byte = json_to_u8(parsed); byte) {
            *o++ = byte.value();
          } else {
            bytes = false;
            r.reason = std::move(byte.error().message);
            if (text && out.kept()) {
              keeping = true;
              text->clear();
              if (start >= w.base) {
                mark = start;  // the array's text from its "[" is all in the window
              } else {
                // Written again from its bytes so far, then the rest as it comes.
                const size_t n = static_cast<size_t>(o - out.kept());
                if (n) {
                  append_byte_array(*text, out.kept(), n);
                  text->back() = ',';
                } else {
                  text->push_back('[');
                }
                text->append(value);
                mark = w.base + w.pos;
              }
            }
          }
        }
      }
      if (!skip_blanks()) return malformed();
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != ']') return malformed();
      break;
    }
  }
  w.note(std::string_view(p, 1));
  ++p;
  w.pos = static_cast<size_t>(p - w.data);
  out.commit(o);
  keep();
  r.kind = bytes ? ByteArrayScan::Bytes : ByteArrayScan::NotBytes;
  r.end = w.pos;
  return r;
}

}  // namespace json_text

ByteArrayScan scan_byte_array(std::string_view text, size_t pos, std::vector<uint8_t>& out) {
  if (pos >= text.size() || text[pos] != '[') return {};
  TextWindow w(text);
  w.pos = pos;
  json_text::VectorOutput bytes(out);
  ByteArrayScan r = json_text::scan_byte_array(w, bytes);
  if (r.kind == ByteArrayScan::Bytes)
    bytes.finish();
  else
    out.clear();
  return r;
}

}  // namespace vorlix
