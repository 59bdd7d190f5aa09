// Range requests of the asset scheme: parsing the header, resolving it against a length and
// forming the 206 and 416 answers.
#include "assets/asset_range.hpp"

#include <algorithm>

namespace vorlix {

namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII only: 'A' to 'Z' move up by 32, and any other byte is kept.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Reads 1*DIGIT at pos; nothing when there is no digit or the number does not fit.
std::optional<uint64_t> read_number(std::string_view s, size_t& pos) {
  if (pos >= s.size() || !is_digit(s[pos])) return std::nullopt;
  uint64_t n = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    const uint64_t d = static_cast<uint64_t>(s[pos] - '0');
    // n*10+d fits exactly when n <= (UINT64_MAX-d)/10 with integer division; a number that would
    // overflow is rejected as a whole.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
    ++pos;
  }
  return n;
}

// Three shapes: "-N" (suffix), "A-" (open end) and "A-B" with B >= A. "5-3" and "1-2x" are
// rejected; "-0" parses but is dropped later by resolve_ranges.
std::optional<RangeSpec> parse_spec(std::string_view s) {
  RangeSpec spec;
  size_t pos = 0;
  if (!s.empty() && s[0] == '-') {
    ++pos;
    spec.last = read_number(s, pos);
    if (!spec.last) return std::nullopt;
  } else {
    spec.first = read_number(s, pos);
    if (!spec.first || pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    if (pos < s.size()) {
      spec.last = read_number(s, pos);
      if (!spec.last || *spec.last < *spec.first) return std::nullopt;
    }
  }
  if (pos != s.size()) return std::nullopt;
  return spec;
}

std::string content_range(const ByteRange& r, uint64_t length) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.end) + "/" + std::to_string(length);
}

// A boundary that occurs in none of the parts.
std::string boundary_for(const std::vector<std::string>& parts) {
  // Tries numbered boundaries from 0 upward until one occurs in no part; with finitely many parts
  // this ends.
  for (unsigned n = 0;; ++n) {
    std::string b = "vorlix-byteranges-" + std::to_string(n);
    if (std::none_of(parts.begin(), parts.end(),
                     [&](const std::string& p) { return p.find(b) != std::string::npos; }))
      return b;
  }
}

}  // namespace

// The value is trimmed and the unit matched case-insensitively: " Bytes=0-9, ,-5 " gives two
// specs. One malformed element rejects the whole header.
std::optional<std::vector<RangeSpec>> parse_range_header(std::string_view value) {
  while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
  constexpr std::string_view unit = "bytes=";
  if (value.size() < unit.size()) return std::nullopt;
  for (size_t i = 0; i < unit.size(); ++i)
    if (ascii_lower(value[i]) != unit[i]) return std::nullopt;
  value.remove_prefix(unit.size());

  // 1#range: elements separated by commas with optional white space; empty elements are allowed
  // and ignored, but at least one range must be there.
  std::vector<RangeSpec> specs;
  size_t start = 0;
  // Using <= lets the element after the last comma, even an empty one, be examined; comma+1 past
  // the end stops the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view element = value.substr(start, comma - start);
    while (!element.empty() && is_ows(element.front())) element.remove_prefix(1);
    while (!element.empty() && is_ows(element.back())) element.remove_suffix(1);
    if (!element.empty()) {
      std::optional<RangeSpec> spec = parse_spec(element);
      if (!spec) return std::nullopt;
      specs.push_back(*spec);
    }
    start = comma + 1;
  }
  if (specs.empty()) return std::nullopt;
  return specs;
}

// Specs resolve in order, without merging overlaps, and unsatisfiable ones are dropped. With
// length 100, "-30" gives 70-99, "-500" gives 0-99, and "90-200" is dropped because its end lies
// past the file. A zero length yields nothing.
std::vector<ByteRange> resolve_ranges(const std::vector<RangeSpec>& specs, uint64_t length) {
  std::vector<ByteRange> out;
  if (length == 0) return out;
  for (const RangeSpec& s : specs) {
    ByteRange r;
    if (!s.first) {
      const uint64_t suffix = s.last.value_or(0);
      if (suffix == 0) continue;
      r.start = suffix >= length ? 0 : length - suffix;
      r.end = length - 1;
    } else {
      r.start = *s.first;
      r.end = s.last ? *s.last : length - 1;
      if (r.start >= length || r.end >= length || r.end < r.start) continue;
    }
    // Keeps the start and shortens the end, so no range exceeds kMaxRangeBytes bytes.
    r.end = r.start + std::min(r.end - r.start, kMaxRangeBytes - 1);
    out.push_back(r);
  }
  return out;
}

Result<HttpResponse> answer_range(std::string_view header, uint64_t length, const std::string& content_type,
                                  const RangeReader& read) {
  HttpResponse r;
  std::vector<ByteRange> ranges;
  // A header that fails to parse or has more than kMaxRanges specs leaves ranges empty, so it is
  // answered like an unsatisfiable one.
  if (std::optional<std::vector<RangeSpec>> specs = parse_range_header(header);
      specs && specs->size() <= kMaxRanges)
    ranges = resolve_ranges(*specs, length);

  if (ranges.empty()) {
    r.status = 416;
    r.headers = {{"Content-Type", content_type},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Range", "bytes */" + std::to_string(length)}};
    return r;
  }

  std::vector<std::string> parts;
  // Every part is read before the body is built, because the boundary must avoid their contents; a
  // reader error returns at once.
  for (const ByteRange& range : ranges) {
    Result<std::string> bytes = read(range.start, range.end - range.start + 1);
    if (!bytes) return bytes.error();
    parts.push_back(std::move(*bytes));
  }
  r.status = 206;
  // One range gets a plain body with Content-Range. Several get a multipart body, each part headed
  // by its type and range and closed by the final delimiter.
  if (ranges.size() == 1) {
    r.headers = {{"Content-Type", content_type},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Range", content_range(ranges[0], length)}};
    r.body = std::move(parts[0]);
    return r;
  }
  const std::string boundary = boundary_for(parts);
  for (size_t i = 0; i < ranges.size(); ++i) {
    r.body += "--" + boundary + "\r\n";
    r.body += "Content-Type: " + content_type + "\r\n";
    r.body += "Content-Range: " + content_range(ranges[i], length) + "\r\n\r\n";
    r.body += parts[i];
    r.body += "\r\n";
  }
  r.body += "--" + boundary + "--\r\n";
  r.headers = {{"Content-Type", "multipart/byteranges; boundary=" + boundary}, {"Accept-Ranges", "bytes"}};
  return r;
}

}  // namespace vorlix
