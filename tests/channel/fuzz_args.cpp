// Fuzzes the argument record read from a body in pieces against the reference reading of the
// whole text (reference_args.hpp): the same members, bytes and refusals, whole, in pieces and
// with "data" streamed into a sink. The input's first byte says how many of the following bytes
// give the pieces' lengths (each byte one length, 1 to 256, used in turn); the rest is the body.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t lengths = std::min<size_t>(data[0] % 16, size - 1);
  const std::string body(reinterpret_cast<const char*>(data) + 1 + lengths, size - 1 - lengths);
  std::vector<size_t> cuts;
  for (size_t at = 0, k = 0; lengths && at < body.size(); ++k) {
    at += size_t{data[1 + k % lengths]} + 1;
    cuts.push_back(at);
  }
  if (!lengths) cuts = channel_test::every(1, body.size());
  const std::string d = channel_test::difference(body, cuts);
  if (!d.empty()) std::fprintf(stderr, "%s\n", d.c_str());
  rivello::fuzz::check(d.empty(), "the record read in pieces is the record read whole");
  return 0;
}
