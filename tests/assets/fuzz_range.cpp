// Fuzzes the Range header of the asset scheme: parsing, resolution against a length and the
// answer. The first input byte picks the length, the rest is the header value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assets/asset_range.hpp"

namespace {

// Aborts on a failed condition so the fuzzer records the input as a crash; unlike assert, it does
// not depend on NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// Content byte for each offset, so a body can be checked against its start offset without storing
// a file: offset 0 gives 3 and offset 37 gives 262 & 0xFF = 6.
char byte_at(uint64_t i) { return static_cast<char>((i * 7 + 3) & 0xFF); }

// Writes parsed specs back out plainly, with an absent side left empty: {0, 99} and {none, 5}
// become "bytes=0-99,-5".
std::string spell(const std::vector<vorlix::RangeSpec>& specs) {
  std::string s = "bytes=";
  for (size_t i = 0; i < specs.size(); ++i) {
    if (i) s += ",";
    if (specs[i].first) s += std::to_string(*specs[i].first);
    s += "-";
    if (specs[i].last) s += std::to_string(*specs[i].last);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to pick the length from, so it is skipped.
  if (size == 0) return 0;
  static constexpr uint64_t kLengths[] = {0, 1, 2, 10, 1000, 65536, 3000000};
  // The first byte modulo the seven lengths picks one: byte 9 gives 9 % 7 = 2, so length 2.
  const uint64_t length = kLengths[data[0] % (sizeof kLengths / sizeof kLengths[0])];
  const std::string header(reinterpret_cast<const char*>(data + 1), size - 1);

  // What parses reads back the same when written out plainly.
  const auto specs = vorlix::parse_range_header(header);
  if (specs) {
    check(!specs->empty());
    const auto again = vorlix::parse_range_header(spell(*specs));
    check(again && *again == *specs);
    // Resolved ranges are inclusive and inside the resource, and each spans end - start + 1 bytes,
    // at most kMaxRangeBytes.
    for (const auto& r : vorlix::resolve_ranges(*specs, length)) {
      check(r.start <= r.end && r.end < length);
      check(r.end - r.start < vorlix::kMaxRangeBytes);
    }
  }

  // The answer sends exactly the bytes it names.
  const vorlix::RangeReader reader = [&](uint64_t offset, uint64_t count) -> vorlix::Result<std::string> {
    // answer_range may only ask for non-empty reads that fit kMaxRangeBytes and lie within the
    // resource.
    check(count > 0 && count <= vorlix::kMaxRangeBytes && offset + count <= length);
    std::string s;
    for (uint64_t i = 0; i < count; ++i) s.push_back(byte_at(offset + i));
    return s;
  };
  auto r = vorlix::answer_range(header, length, "image/png", reader);
  // No header value, however malformed, may make answer_range fail.
  check(r.ok());
  const std::string* accept = r->header("Accept-Ranges");
  check(accept && *accept == "bytes");
  if (r->status == 416) {
    check(r->body.empty() && *r->header("Content-Range") == "bytes */" + std::to_string(length));
    check(!specs || specs->size() > vorlix::kMaxRanges || vorlix::resolve_ranges(*specs, length).empty());
    return 0;
  }
  // Every other answer is a 206 for a header that parsed.
  check(r->status == 206 && specs);
  const auto ranges = vorlix::resolve_ranges(*specs, length);
  // A Content-Range header means a single range: for start 2, end 4 and length 10 it reads "bytes
  // 2-4/10", and the 3-byte body starts with byte_at(2).
  if (const std::string* cr = r->header("Content-Range")) {
    check(ranges.size() == 1);
    const auto& x = ranges[0];
    check(*cr ==
          "bytes " + std::to_string(x.start) + "-" + std::to_string(x.end) + "/" + std::to_string(length));
    check(r->body.size() == x.end - x.start + 1 && (r->body.empty() || r->body[0] == byte_at(x.start)));
  } else {
    // Without Content-Range the answer is multipart: the boundary follows "boundary=" in
    // Content-Type, the body ends with the closing delimiter, and each range opens one part.
    check(ranges.size() > 1);
    const std::string type = *r->header("Content-Type");
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    const std::string close = "--" + boundary + "--\r\n";
    check(r->body.size() >= close.size() &&
          r->body.compare(r->body.size() - close.size(), close.size(), close) == 0);
    size_t parts = 0;
    // The closing delimiter is "--boundary--", so this search for "--boundary\r\n" never counts it
    // as a part.
    for (size_t at = r->body.find("--" + boundary + "\r\n"); at != std::string::npos;
         at = r->body.find("--" + boundary + "\r\n", at + 1))
      ++parts;
    check(parts == ranges.size());
  }
  return 0;
}
