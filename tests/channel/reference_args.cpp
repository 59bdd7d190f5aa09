// The argument record reader and the byte-array scanner as they were when a body was only ever
// read whole, kept word for word: the reference the piecewise reader is compared with.
#include "reference_args.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reference {

using vorlix::ByteArrayScan;
using vorlix::InvokeRequest;
using vorlix::Result;
using vorlix::arg_error;
using vorlix::invalid_type_reason;
using vorlix::json_to_u8;
using vorlix::make_error;
using vorlix::missing_key_reason;
using vorlix::raw_bytes_reason;

namespace {

constexpr int kMaxDepth = 256;


bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_ws(std::string_view t, size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

size_t skip_string(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Position after the JSON value that starts at t[i]; only finds its end, the generic reader
// validates it.
size_t skip_value(std::string_view t, size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  char c = t[i];
  if (c == '"') return skip_string(t, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < t.size()) {
      char d = t[i];
      if (d == '"') {
        i = skip_string(t, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (d == '{' || d == '[') {
        if (++depth > kMaxDepth) return std::string_view::npos;
      }
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  // A number or literal: only its own alphabet (a NUL byte, for one, would end the generic
  // reader's input early).
  auto scalar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.';
  };
  while (i < t.size() && scalar(t[i])) ++i;
  return i;
}


}  // namespace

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

// Position after the valid JSON value at t[i] that is not a plain byte, or npos when it isn't
// valid JSON. Numbers and literals are checked here; strings, arrays and records by the generic
// reader, without building them.
size_t skip_checked_value(std::string_view t, size_t i) {
  const char c = t[i];
  if (c == '-' || digit_of(c) <= 9) {
    // The grammar here; whether it is too large for the reader (1e400), by the reader.
    const size_t end = skip_number(t, i);
    if (end == std::string_view::npos) return end;
    const std::string_view number = t.substr(i, end - i);
    const bool may_overflow = number.size() > 20 || number.find_first_of("eE") != std::string_view::npos;
    return may_overflow && !nlohmann::json::accept(number) ? std::string_view::npos : end;
  }
  for (std::string_view literal : {"true", "false", "null"})
    if (t.substr(i, literal.size()) == literal) return i + literal.size();
  if (c != '"' && c != '[' && c != '{') return std::string_view::npos;
  const size_t end = skip_value(t, i);
  if (end == std::string_view::npos || !nlohmann::json::accept(t.substr(i, end - i)))
    return std::string_view::npos;
  return end;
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

ByteArrayScan scan_byte_array(std::string_view text, size_t pos, std::vector<uint8_t>& out) {
  ByteArrayScan r;
  if (pos >= text.size() || text[pos] != '[') return r;
  const char* const begin = text.data();
  [[maybe_unused]] const char* const end = begin + text.size();
  size_t i = skip_ws(text, pos + 1);
  if (i < text.size() && text[i] == ']') {
    out.clear();
    return {ByteArrayScan::Bytes, i + 1, {}};
  }
  // At least two text bytes per value ("0,"), so this bounds the count; plus room for one block
  // of elements that the bulk part writes before it finds them wrong.
  out.resize((text.size() - i) / 2 + 1 + 64);
  uint8_t* o = out.data();
  bool bytes = true;
  [[maybe_unused]] const char* retry = begin + i;
  for (;;) {
#if defined(__SSE2__)
    if (begin + i >= retry) i = static_cast<size_t>(scan_blocks(begin + i, end, o, retry) - begin);
#endif
    i = skip_ws(text, i);
    if (i >= text.size()) return r;
    // One to three digits without a leading zero, not followed by a fraction or an exponent.
    size_t j = i;
    unsigned v = 0;
    while (j < text.size() && j - i < 4 && digit_of(text[j]) <= 9) v = v * 10 + digit_of(text[j++]);
    const bool plain = j > i && j - i < 4 && !(j - i > 1 && text[i] == '0') && v <= 255 &&
                       (j == text.size() || (text[j] != '.' && text[j] != 'e' && text[j] != 'E'));
    if (plain) {
      *o++ = static_cast<uint8_t>(v);
    } else {
      j = skip_checked_value(text, i);
      if (j == std::string_view::npos) return r;
      if (bytes) {
        // The first value that is not a byte gives the reason; the rest is only checked.
        const nlohmann::json value = nlohmann::json::parse(text.substr(i, j - i), nullptr, false);
        if (value.is_discarded()) return r;
        if (auto byte = json_to_u8(value); !byte) {
          bytes = false;
          r.reason = std::move(byte.error().message);
        } else {
          *o++ = byte.value();
        }
      }
    }
    i = skip_ws(text, j);
    if (i >= text.size()) return r;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    if (text[i] != ']') return r;
    break;
  }
  r.end = i + 1;
  if (bytes) {
    r.kind = ByteArrayScan::Bytes;
    out.resize(static_cast<size_t>(o - out.data()));
  } else {
    r.kind = ByteArrayScan::NotBytes;
    out.clear();
  }
  return r;
}


namespace {

// Whether the text nests arrays and objects deeper than kMaxDepth (strings skipped).
bool too_deep(std::string_view t) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Args> Args::parse(const InvokeRequest& req) {
  Args a;
  if (req.raw) {
    a.raw_ = true;
    return a;
  }
  std::string_view t = req.body;
  size_t i = skip_ws(t, 0);
  if (i == t.size()) return a;  // no body: no arguments

  // Once the record is known not to be JSON, there is no need to read it all again to say so.
  auto invalid = [&]() -> Result<Args> {
    if (too_deep(t)) return make_error("the arguments of the request are nested too deeply");
    return make_error("the arguments of the request are not valid JSON");
  };
  auto generic = [&]() -> Result<Args> {
    // The generic reader would take a NUL byte for the end of the text; JSON has none.
    if (t.find('\0') != std::string_view::npos) return invalid();
    Args g;
    if (too_deep(t)) return make_error("the arguments of the request are nested too deeply");
    nlohmann::json v = nlohmann::json::parse(t, nullptr, false);
    if (v.is_discarded()) return make_error("the arguments of the request are not valid JSON");
    if (v.is_object()) {
      g.object_ = true;
      g.members_ = std::move(v);
    }
    return g;
  };

  if (t[i] != '{') return generic();
  a.object_ = true;
  i = skip_ws(t, i + 1);
  if (i < t.size() && t[i] == '}') {
    if (skip_ws(t, i + 1) != t.size()) return invalid();
    return a;
  }
  for (;;) {
    if (i >= t.size() || t[i] != '"') return invalid();
    size_t key_end = skip_string(t, i);
    if (key_end == std::string_view::npos) return invalid();
    std::string key;
    std::string_view raw_key = t.substr(i + 1, key_end - i - 2);
    bool plain_key = true;
    for (unsigned char c : raw_key) plain_key = plain_key && c >= 0x20 && c < 0x80 && c != '\\';
    if (plain_key) {
      key.assign(raw_key);
    } else {
      nlohmann::json k = nlohmann::json::parse(t.substr(i, key_end - i), nullptr, false);
      if (!k.is_string()) return invalid();
      key = k.get<std::string>();
    }
    i = skip_ws(t, key_end);
    if (i >= t.size() || t[i] != ':') return invalid();
    i = skip_ws(t, i + 1);
    if (i >= t.size()) return invalid();
    // The last of several members of one name wins.
    a.members_.erase(key);
    a.byte_members_.erase(key);
    a.other_arrays_.erase(key);
    a.byte_json_.erase(key);
    if (t[i] == '[') {
      // Arrays are read without building JSON values: they may be a file's bytes.
      std::vector<uint8_t> bytes;
      ByteArrayScan scan = scan_byte_array(t, i, bytes);
      if (scan.kind == ByteArrayScan::Malformed) return invalid();
      if (scan.kind == ByteArrayScan::Bytes)
        a.byte_members_[key] = std::move(bytes);
      else
        a.other_arrays_[key] = {std::move(scan.reason), std::string(t.substr(i, scan.end - i))};
      i = scan.end;
    } else {
      size_t end = skip_value(t, i);
      if (end == std::string_view::npos) return invalid();
      nlohmann::json v = nlohmann::json::parse(t.substr(i, end - i), nullptr, false);
      if (v.is_discarded()) return invalid();
      a.members_[key] = std::move(v);
      i = end;
    }
    i = skip_ws(t, i);
    if (i >= t.size()) return invalid();
    if (t[i] == ',') {
      i = skip_ws(t, i + 1);
      continue;
    }
    if (t[i] == '}') {
      if (skip_ws(t, i + 1) != t.size()) return invalid();
      break;
    }
    return invalid();
  }
  return a;
}

bool Args::has(std::string_view key) const {
  return object_ && (members_.contains(key) || byte_members_.count(key) || other_arrays_.count(key));
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = members_.find(key);
  if (it != members_.end()) return &*it;
  auto j = byte_json_.find(key);
  if (j != byte_json_.end()) return &j->second;
  if (auto b = byte_members_.find(key); b != byte_members_.end()) {
    nlohmann::json arr = nlohmann::json::array();
    for (uint8_t x : b->second) arr.push_back(x);
    return &byte_json_.emplace(std::string(key), std::move(arr)).first->second;
  }
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return &byte_json_.emplace(std::string(key), nlohmann::json::parse(o->second.text)).first->second;
  return nullptr;
}

std::optional<std::vector<uint8_t>> Args::take_bytes(std::string_view key) {
  auto b = byte_members_.find(key);
  if (b == byte_members_.end()) return std::nullopt;
  std::vector<uint8_t> out = std::move(b->second);
  byte_members_.erase(b);
  byte_json_.erase(std::string(key));
  return out;
}

Result<std::vector<uint8_t>> Args::bytes(std::string_view command, std::string_view key) {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  if (auto fast = take_bytes(key)) return std::move(*fast);
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return make_error(arg_error(command, key, o->second.reason));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  if (!v->is_array()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a sequence")));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto byte = json_to_u8(e);
    if (!byte) return make_error(arg_error(command, key, byte.error().message));
    out.push_back(byte.value());
  }
  return out;
}

std::vector<std::string> Args::keys() const {
  std::vector<std::string> out;
  for (auto& [k, v] : members_.items()) out.push_back(k);
  for (auto& [k, v] : byte_members_) out.push_back(k);
  for (auto& [k, v] : other_arrays_) out.push_back(k);
  return out;
}

}  // namespace reference
