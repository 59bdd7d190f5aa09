// Range headers of the asset scheme: what parses, how ranges resolve against a length, and the
// 206 / 416 answers, single and multipart.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_range.hpp"

namespace {

using vorlix::ByteRange;
using vorlix::RangeSpec;

// The byte at offset i of the test representation.
char byte_at(uint64_t i) { return static_cast<char>((i * 7 + 3) & 0xFF); }

// Expected bytes of the test representation from start onward; since 7 is odd the pattern repeats
// every 256 bytes, e.g. offsets 0 and 1 give 3 and 10.
std::string bytes(uint64_t start, uint64_t count) {
  std::string s;
  for (uint64_t i = 0; i < count; ++i) s.push_back(byte_at(start + i));
  return s;
}

// A reader that never fails and returns exactly the requested slice, so every answer body can be
// checked against bytes().
const vorlix::RangeReader kReader = [](uint64_t offset, uint64_t count) -> vorlix::Result<std::string> {
  return bytes(offset, count);
};

// A nullopt entry means the whole header is refused; white space is trimmed only around the entire
// header, never around '=' or inside a spec.
TEST(RangeHeader, Parsing) {
  // An empty value stands for an omitted first or last position.
  const std::optional<uint64_t> none;
  const struct {
    const char* header;
    std::optional<std::vector<RangeSpec>> specs;
  } cases[] = {
      {"bytes=0-99", std::vector<RangeSpec>{{0, 99}}},
      {"bytes=0-", std::vector<RangeSpec>{{0, none}}},
      {"bytes=-500", std::vector<RangeSpec>{{none, 500}}},
      {"bytes=5-5", std::vector<RangeSpec>{{5, 5}}},
      {"Bytes=1-2", std::vector<RangeSpec>{{1, 2}}},  // the unit in any letter case
      {" bytes=1-2 ", std::vector<RangeSpec>{{1, 2}}},
      {"bytes=0-1, 5-,-3", std::vector<RangeSpec>{{0, 1}, {5, none}, {none, 3}}},
      {"bytes=, ,0-1,,", std::vector<RangeSpec>{{0, 1}}},  // empty list elements are ignored
      {"bytes=18446744073709551615-", std::vector<RangeSpec>{{UINT64_MAX, none}}},
      {"bytes=18446744073709551616-", std::nullopt},  // does not fit
      {"bytes=5-4", std::nullopt},                    // last before first
      {"bytes=0-1,5-4", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=,", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=--1", std::nullopt},
      {"bytes=1", std::nullopt},
      {"bytes=a-b", std::nullopt},
      {"bytes=0 - 1", std::nullopt},
      {"bytes=+1-2", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes = 0-1", std::nullopt},
      {"items=0-1", std::nullopt},
      {"0-1", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vorlix::parse_range_header(c.header), c.specs) << c.header;
}

// Specs that cannot be satisfied are dropped rather than failing the set; e.g. a suffix of 2000000
// on 3000000 bytes starts at 1000000, and the per-range cap ends it at 1000000 + 1024000 - 1 =
// 2023999.
TEST(RangeHeader, Resolution) {
  const std::optional<uint64_t> none;
  const struct {
    std::vector<RangeSpec> specs;
    uint64_t length;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {{{0, 99}}, 1000, {{0, 99}}},
      {{{0, none}}, 1000, {{0, 999}}},
      {{{0, none}}, 3000000, {{0, 1023999}}},  // at most 1,024,000 bytes per range
      {{{1000, none}}, 3000000, {{1000, 1024999}}},
      {{{0, 1023999}}, 3000000, {{0, 1023999}}},
      {{{0, 1024000}}, 3000000, {{0, 1023999}}},
      {{{999, 999}}, 1000, {{999, 999}}},
      {{{1000, none}}, 1000, {}},  // start at the length
      {{{5000, none}}, 1000, {}},
      {{{0, 1000}}, 1000, {}},  // a written end past the last byte is refused, not lowered
      {{{none, 100}}, 1000, {{900, 999}}},
      {{{none, 5000}}, 1000, {{0, 999}}},  // a longer suffix is the whole file
      {{{none, 2000000}}, 3000000, {{1000000, 2023999}}},
      {{{none, 0}}, 1000, {}},
      {{{0, none}}, 0, {}},  // nothing of an empty file can be sent
      {{{none, 1}}, 0, {}},
      {{{0, 9}, {5000, none}, {none, 10}}, 1000, {{0, 9}, {990, 999}}},
  };
  for (const auto& c : cases) {
    const auto got = vorlix::resolve_ranges(c.specs, c.length);
    // Asserting the count first keeps the loop below from indexing past either vector.
    ASSERT_EQ(got.size(), c.ranges.size()) << c.length;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.ranges[i].start);
      EXPECT_EQ(got[i].end, c.ranges[i].end);
    }
  }
}

TEST(RangeAnswer, SingleRangesAndRefusals) {
  const struct {
    const char* header;
    uint64_t length;
    int status;
    const char* content_range;
    uint64_t start, count;  // the body: count bytes from start
  } cases[] = {
      {"bytes=0-99", 1000, 206, "bytes 0-99/1000", 0, 100},
      {"bytes=0-", 3000000, 206, "bytes 0-1023999/3000000", 0, 1024000},
      {"bytes=-10", 1000, 206, "bytes 990-999/1000", 990, 10},
      {"bytes=5000-", 1000, 416, "bytes */1000", 0, 0},
      {"bytes=0-1000", 1000, 416, "bytes */1000", 0, 0},
      {"bytes=5-4", 1000, 416, "bytes */1000", 0, 0},
      {"garbage", 1000, 416, "bytes */1000", 0, 0},
      {"bytes=0-", 0, 416, "bytes */0", 0, 0},
      // several ranges of which only one can be served: one plain part
      {"bytes=5000-,10-19", 1000, 206, "bytes 10-19/1000", 10, 10},
  };
  for (const auto& c : cases) {
    auto r = vorlix::answer_range(c.header, c.length, "image/png", kReader);
    // A refusal is still an ok result carrying status 416.
    ASSERT_TRUE(r.ok()) << c.header;
    EXPECT_EQ(r->status, c.status) << c.header;
    ASSERT_NE(r->header("Content-Range"), nullptr) << c.header;
    EXPECT_EQ(*r->header("Content-Range"), c.content_range) << c.header;
    ASSERT_NE(r->header("Accept-Ranges"), nullptr);
    EXPECT_EQ(*r->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), nullptr);  // the caller adds it, but not to 416
    // Compared with == so a mismatch reports only the body size instead of printing a body of up
    // to 1,024,000 bytes.
    EXPECT_TRUE(r->body == bytes(c.start, c.count)) << c.header << ": " << r->body.size() << " bytes";
  }
}

// Parts keep request order without sorting or merging: -3 of 20 bytes is 17-19, and 10- overlaps
// it as 10-19. The answer has no top-level Content-Range, and the boundary is read back from
// Content-Type.
TEST(RangeAnswer, SeveralRangesAsMultipart) {
  auto r = vorlix::answer_range("bytes=0-4,-3,10-", 20, "image/webp", kReader);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->header("Content-Range"), nullptr);
  const std::string type = *r->header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string b = type.substr(prefix.size());
  auto part = [&](const char* range, uint64_t start, uint64_t count) {
    return "--" + b + "\r\nContent-Type: image/webp\r\nContent-Range: bytes " + range + "/20\r\n\r\n" +
           bytes(start, count) + "\r\n";
  };
  // Each part opens with --boundary, its own type and range lines and a blank line, ends in CRLF,
  // and the body closes with --boundary--.
  EXPECT_EQ(r->body, part("0-4", 0, 5) + part("17-19", 17, 3) + part("10-19", 10, 10) + "--" + b + "--\r\n");
}

// The chosen boundary must not appear anywhere in the served bytes, even when the file already
// holds likely candidates.
TEST(RangeAnswer, BoundaryNeverOccursInAPart) {
  // A file that holds the first boundary the answer would pick.
  const std::string content = "--vorlix-byteranges-0 and vorlix-byteranges-1";
  const vorlix::RangeReader reader = [&](uint64_t offset, uint64_t count) -> vorlix::Result<std::string> {
    return content.substr(offset, count);
  };
  auto r = vorlix::answer_range("bytes=0-20,22-", content.size(), "text/plain", reader);
  ASSERT_TRUE(r.ok());
  const std::string type = *r->header("Content-Type");
  // Everything after the first '=' of Content-Type is the boundary.
  const std::string b = type.substr(type.find('=') + 1);
  EXPECT_EQ(content.find(b), std::string::npos) << b;
}

// Exactly kMaxRanges specs are served; one more turns the whole request into a 416.
TEST(RangeAnswer, TooManyRangesAndFailedReads) {
  std::string header = "bytes=0-0";
  // Starts with one spec and adds kMaxRanges - 1 more, giving kMaxRanges in all.
  for (size_t i = 1; i < vorlix::kMaxRanges; ++i) header += ",0-0";
  EXPECT_EQ(vorlix::answer_range(header, 10, "text/plain", kReader)->status, 206);
  EXPECT_EQ(vorlix::answer_range(header + ",0-0", 10, "text/plain", kReader)->status, 416);

  // A read failure is not turned into a 416: the reader's error comes back unchanged as the
  // result.
  const vorlix::RangeReader failing = [](uint64_t, uint64_t) -> vorlix::Result<std::string> {
    return vorlix::make_error("Input/output error");
  };
  auto r = vorlix::answer_range("bytes=0-1", 10, "text/plain", failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Input/output error");
}

}  // namespace
