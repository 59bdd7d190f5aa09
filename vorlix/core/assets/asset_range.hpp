#pragma once
// Byte ranges of the asset scheme: the Range header (RFC 7233, unit "bytes"), its resolution
// against a file's length, and the 206 / 416 answers, multipart/byteranges for several ranges.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix/channel/http.hpp"
#include "vorlix/app/result.hpp"

namespace vorlix {

// At most this many bytes are sent for one range.
inline constexpr uint64_t kMaxRangeBytes = 1024000;
// A header with more ranges than this is answered as one that cannot be satisfied.
inline constexpr size_t kMaxRanges = 64;

// One range as written: "first-last", "first-" (no last) or "-suffix" (no first; last holds the
// suffix length).
struct RangeSpec {
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  bool operator==(const RangeSpec&) const = default;
};

// The ranges of a Range header value, in their order; nothing when it does not parse (another
// unit, a malformed or empty set, a number too large, a last position before the first).
std::optional<std::vector<RangeSpec>> parse_range_header(std::string_view value);

// A resolved range, both ends inclusive.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The satisfiable ranges against a length, each cut to kMaxRangeBytes. A range is unsatisfiable
// when its start or its written end is at or past the length; an open end is the last byte, a
// suffix the last bytes (all of them when it is longer). Unsatisfiable ranges are left out.
std::vector<ByteRange> resolve_ranges(const std::vector<RangeSpec>& specs, uint64_t length);

// Reads count bytes at offset, or fails with the system's error text.
using RangeReader = std::function<Result<std::string>(uint64_t offset, uint64_t count)>;

// The answer to a Range header for a representation of this length and content type: 206 with
// Content-Range (several ranges as multipart/byteranges), or 416 with "bytes */LENGTH" and an
// empty body; both with Accept-Ranges "bytes". A failed read gives the error instead.
Result<HttpResponse> answer_range(std::string_view header, uint64_t length, const std::string& content_type,
                                  const RangeReader& read);

}  // namespace vorlix
