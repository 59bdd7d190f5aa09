#include "vorlix/args.hpp"

#include <malloc.h>

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlix {

// --- the argument error -------------------------------------------------------------------------

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string raw_bytes_reason(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return s;
}

std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(describe_value(found)).append(", expected ").append(expected);
  return s;
}

// --- file bytes as JSON arrays ------------------------------------------------------------------

namespace {

// Every byte value as its decimal digits followed by a comma, padded to 4 bytes.
struct ByteText {
  std::array<std::array<char, 4>, 256> text{};
  std::array<uint8_t, 256> len{};
  ByteText() {
    for (int i = 0; i < 256; ++i) {
      char buf[8];
      int n = std::snprintf(buf, sizeof buf, "%d,", i);
      std::memcpy(text[i].data(), buf, 4);
      len[i] = static_cast<uint8_t>(n);
    }
  }
};

const ByteText kByteText;

}  // namespace

void append_byte_array(std::string& out, const uint8_t* data, size_t size) {
  size_t start = out.size();
  // 4 bytes per value at most, plus the brackets and 3 bytes of slack for the last 4-byte copy.
  out.resize(start + size * 4 + 2);
  char* o = out.data() + start;
  *o++ = '[';
  for (size_t i = 0; i < size; ++i) {
    std::memcpy(o, kByteText.text[data[i]].data(), 4);
    o += kByteText.len[data[i]];
  }
  if (size) --o;  // over the last comma
  *o++ = ']';
  out.resize(static_cast<size_t>(o - out.data()));
}

void keep_file_buffers_in_heap() {
  constexpr int kLimit = 256 << 20;
  mallopt(M_MMAP_THRESHOLD, kLimit);
  mallopt(M_TRIM_THRESHOLD, kLimit);
}

std::string encode_byte_array(const uint8_t* data, size_t size) {
  std::string s;
  append_byte_array(s, data, size);
  return s;
}

std::optional<size_t> scan_byte_array(std::string_view text, size_t pos, std::vector<uint8_t>& out) {
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  const char* s = text.data() + pos + 1;
  const char* end = text.data() + text.size();
  if (s < end && *s == ']') {
    out.clear();
    return pos + 2;
  }
  // At least two text bytes per value ("0,"), so this bounds the count; plus room for one block
  // of malformed elements before the bulk part notices them.
  out.resize(static_cast<size_t>(end - s) / 2 + 1 + 64);
  uint8_t* o = out.data();
  auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); };
#if defined(__SSE2__)
  // Bulk part, 64 bytes at a time. A block made only of digits and commas (the end "]" and
  // anything unusual are left to the loop below) is checked with bit masks: no empty number, no
  // run of four digits, no leading zero. Then it is cut at its commas and every number is read
  // on its own; the numbers do not depend on each other, so the reads overlap.
  {
    const char* p = s;
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero_digit = _mm_setzero_si128();
    uint64_t prev_digits = 0;       // the previous block's digit mask
    uint64_t start_carry = 1;       // a number starts at the block's first byte
    uint64_t zero_start_carry = 0;  // the previous block ended on a number starting with "0"
    while (end - p >= 64 + 4) {
      uint64_t commas = 0, digits = 0, zeros = 0;
      for (int k = 0; k < 4; ++k) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i x = _mm_sub_epi8(chunk, zero);
        __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(x, nine), x);
        commas |=
            static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, comma))))
            << (16 * k);
        digits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(is_digit))) << (16 * k);
        zeros |=
            static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero_digit))))
            << (16 * k);
      }
      if (~(commas | digits)) break;
      const uint64_t starts = (commas << 1) | start_carry;
      const uint64_t run4 = digits & ((digits << 1) | (prev_digits >> 63)) &
                            ((digits << 2) | (prev_digits >> 62)) & ((digits << 3) | (prev_digits >> 61));
      const uint64_t zero_starts = zeros & starts;
      const bool malformed =
          (commas & starts) || run4 || (zero_starts & (digits >> 1)) || (zero_start_carry & digits);
      if (malformed) return std::nullopt;
      prev_digits = digits;
      start_carry = commas >> 63;
      zero_start_carry = zero_starts >> 63;

      unsigned too_big = 0;
      while (commas) {
        const char* sep = p + __builtin_ctzll(commas);
        commas &= commas - 1;
        const unsigned shift = static_cast<unsigned>(3 - (sep - s)) * 8;  // 1 to 3 digits
        uint32_t w;
        std::memcpy(&w, s, 4);
        const uint32_t u = ((w ^ 0x30303030u) << shift) & 0x00FFFFFFu;  // right-aligned digits
        const unsigned v = (u & 0xFF) * 100 + ((u >> 8) & 0xFF) * 10 + (u >> 16);
        too_big |= v;
        *o++ = static_cast<uint8_t>(v);
        s = sep + 1;
      }
      if (too_big > 255) {
        // Rare: some value of the block may be above 255; find out exactly.
        return std::nullopt;
      }
      p += 64;
    }
  }
#endif
  for (;;) {
    unsigned v;
    if (end - s >= 4) {
      // Four bytes at once: find how many leading digits there are (1 to 3) and the separator
      // after them, without a branch per digit.
      uint32_t w;
      std::memcpy(&w, s, 4);
      const uint32_t t = w ^ 0x30303030u;  // digits become 0..9
      const uint32_t above9 = (((t & 0x7F7F7F7Fu) + 0x76767676u) | t) & 0x80808080u;
      if (above9 == 0) return std::nullopt;  // four digits: out of range or malformed
      const unsigned len = static_cast<unsigned>(__builtin_ctz(above9)) >> 3;
      if (len == 0) return std::nullopt;
      const uint32_t u = (t << ((3 - len) * 8)) & 0x00FFFFFFu;  // digits right-aligned in 3 bytes
      v = (u & 0xFF) * 100 + ((u >> 8) & 0xFF) * 10 + (u >> 16);
      const bool leading_zero = len > 1 && (t & 0xFF) == 0;
      if (v > 255 || leading_zero) return std::nullopt;
      s += len;
    } else {
      const char* num = s;
      v = 0;
      while (s < end && digit(*s) <= 9) {
        v = v * 10 + digit(*s);
        if (v > 255) return std::nullopt;
        ++s;
      }
      if (s == num || (s - num > 1 && *num == '0')) return std::nullopt;
    }
    *o++ = static_cast<uint8_t>(v);
    if (s >= end) return std::nullopt;
    if (*s == ',') {
      ++s;
      continue;
    }
    if (*s == ']') {
      ++s;
      break;
    }
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return static_cast<size_t>(s - text.data());
}

// --- the argument record ------------------------------------------------------------------------

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_ws(std::string_view t, size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// Deeper records are refused: copying and writing JSON values recurses once per level.
constexpr int kMaxDepth = 256;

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

// Position after the string that starts at t[i] == '"', or npos.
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

Result<Args> Args::parse(const InvokeRequest& req) {
  Args a;
  if (req.raw) {
    a.raw_ = true;
    return a;
  }
  std::string_view t = req.body;
  size_t i = skip_ws(t, 0);
  if (i == t.size()) return a;  // no body: no arguments

  auto generic = [&]() -> Result<Args> {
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
    if (skip_ws(t, i + 1) != t.size()) return generic();
    return a;
  }
  for (;;) {
    if (i >= t.size() || t[i] != '"') return generic();
    size_t key_end = skip_string(t, i);
    if (key_end == std::string_view::npos) return generic();
    std::string key;
    std::string_view raw_key = t.substr(i + 1, key_end - i - 2);
    bool plain_key = true;
    for (unsigned char c : raw_key) plain_key = plain_key && c >= 0x20 && c < 0x80 && c != '\\';
    if (plain_key) {
      key.assign(raw_key);
    } else {
      nlohmann::json k = nlohmann::json::parse(t.substr(i, key_end - i), nullptr, false);
      if (!k.is_string()) return generic();
      key = k.get<std::string>();
    }
    i = skip_ws(t, key_end);
    if (i >= t.size() || t[i] != ':') return generic();
    i = skip_ws(t, i + 1);
    if (i >= t.size()) return generic();
    bool scanned = false;
    if (t[i] == '[') {
      std::vector<uint8_t> bytes;
      if (auto after = scan_byte_array(t, i, bytes)) {
        a.members_.erase(key);
        a.byte_json_.erase(key);
        a.byte_members_[key] = std::move(bytes);
        i = *after;
        scanned = true;
      }
    }
    if (!scanned) {
      size_t end = skip_value(t, i);
      if (end == std::string_view::npos) return generic();
      nlohmann::json v = nlohmann::json::parse(t.substr(i, end - i), nullptr, false);
      if (v.is_discarded()) return generic();
      a.byte_members_.erase(key);
      a.members_[key] = std::move(v);
      i = end;
    }
    i = skip_ws(t, i);
    if (i >= t.size()) return generic();
    if (t[i] == ',') {
      i = skip_ws(t, i + 1);
      continue;
    }
    if (t[i] == '}') {
      if (skip_ws(t, i + 1) != t.size()) return generic();
      break;
    }
    return generic();
  }
  return a;
}

bool Args::has(std::string_view key) const {
  return object_ && (members_.contains(key) || byte_members_.count(key));
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = members_.find(key);
  if (it != members_.end()) return &*it;
  auto b = byte_members_.find(key);
  if (b == byte_members_.end()) return nullptr;
  auto j = byte_json_.find(key);
  if (j == byte_json_.end()) {
    nlohmann::json arr = nlohmann::json::array();
    for (uint8_t x : b->second) arr.push_back(x);
    j = byte_json_.emplace(std::string(key), std::move(arr)).first;
  }
  return &j->second;
}

std::optional<std::vector<uint8_t>> Args::take_bytes(std::string_view key) {
  auto b = byte_members_.find(key);
  if (b == byte_members_.end()) return std::nullopt;
  std::vector<uint8_t> out = std::move(b->second);
  byte_members_.erase(b);
  byte_json_.erase(std::string(key));
  return out;
}

Result<std::string> Args::string(std::string_view command, std::string_view key,
                                 std::string_view expected) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  if (!v->is_string()) return make_error(arg_error(command, key, invalid_type_reason(*v, expected)));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view command,
                                                         std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<uint32_t> json_to_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > UINT32_MAX) return make_error("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) return make_error("invalid value: integer `" + v.dump() + "`, expected u32");
  return make_error(invalid_type_reason(v, "u32"));
}

Result<uint32_t> Args::u32(std::string_view command, std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  auto r = json_to_u32(*v);
  if (!r) return make_error(arg_error(command, key, r.error().message));
  return r.value();
}

Result<nlohmann::json> Args::value(std::string_view command, std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  return *v;
}

Result<std::vector<uint8_t>> Args::bytes(std::string_view command, std::string_view key) {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  if (auto fast = take_bytes(key)) return std::move(*fast);
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  if (!v->is_array()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a sequence")));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (e.is_number_unsigned() && e.get<uint64_t>() <= 255) {
      out.push_back(static_cast<uint8_t>(e.get<uint64_t>()));
    } else if (e.is_number_integer()) {
      return make_error(arg_error(command, key, "invalid value: integer `" + e.dump() + "`, expected u8"));
    } else {
      return make_error(arg_error(command, key, invalid_type_reason(e, "u8")));
    }
  }
  return out;
}

InvokeReply InvokeReply::refuse(const std::string& text) {
  return {400, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace vorlix
