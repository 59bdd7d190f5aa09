/*
 * Decodes UTF-8 one code point at a time. It accepts only shortest forms up to U+10FFFF and
 * rejects surrogates. valid_utf8 and utf8_lossy both walk a string by calling decode_utf8 at each
 * offset and advancing by the step's length, which is never zero.
 */
#include "text/text.hpp"

namespace vorlix::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// Requires at < s.size(). A failed step's length stops before the byte that broke it, so that byte
// is decoded again as a possible lead: E0 80 gives a one-byte failure, then 80 gives another.
Utf8Step decode_utf8(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return {b, 1, true};
  int need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lower = 0xA0;  // overlong
    if (b == 0xED) upper = 0x9F;  // surrogates
    need = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;  // overlong
    if (b == 0xF4) upper = 0x8F;  // past U+10FFFF
    need = 3;
    cp = b & 0x07;
  } else {
    return {0, 1, false};
  }
  size_t j = at + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return {0, j - at, false};
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lower || c > upper) return {0, j - at, false};
    cp = (cp << 6) | (c & 0x3F);
    // Only the first continuation byte has a narrowed range; the rest take the full 80..BF.
    lower = 0x80;
    upper = 0xBF;
  }
  return {cp, j - at, true};
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (step.valid)
      out.append(bytes.substr(i, step.length));
    else
      out.append(kReplacement);
    i += step.length;
  }
  return out;
}

}  // namespace vorlix::text
