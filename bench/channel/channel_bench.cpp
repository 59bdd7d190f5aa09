// MB/s of JSON text for a 10 MB file: encoding a read_file reply and decoding write_file's
// arguments (the whole record, as the fs service reads it). Target: at least 1 GB/s each way,
// also when the array has blanks in it. And the time to refuse a 200 MB body whose array holds
// one value that is not a byte, which should be no more than reading a valid one.
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>

#include "vorlix/channel/args.hpp"

namespace {

std::vector<uint8_t> file_bytes(size_t size = 10 * 1000 * 1000) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(42);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_EncodeReadFileReply(benchmark::State& state) {
  const auto bytes = file_bytes();
  size_t text = 0;
  for (auto _ : state) {
    std::string reply = vorlix::encode_byte_array(bytes.data(), bytes.size());
    text = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text));
  state.counters["json_MB"] = static_cast<double>(text) / 1e6;
}

// The array as JSON.stringify writes it (layout 0), with ", " between values (1), or one value
// per line with an indent, as JSON.stringify(data, null, 2) writes it (2).
std::string laid_out_array(const std::vector<uint8_t>& bytes, int64_t layout) {
  std::string compact = vorlix::encode_byte_array(bytes.data(), bytes.size());
  if (layout == 0) return compact;
  const bool lines = layout == 2;
  std::string out;
  out.reserve(compact.size() * 2);
  for (char c : compact) {
    if (c == ',') {
      out += lines ? ",\n  " : ", ";
    } else if (lines && c == '[') {
      out += "[\n  ";
    } else if (lines && c == ']') {
      out += "\n]";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void BM_DecodeWriteFileArgs(benchmark::State& state) {
  const auto bytes = file_bytes();
  vorlix::InvokeRequest req;
  req.body = "{\"path\":\"/home/user/pictures/photo.webp\",\"data\":" + laid_out_array(bytes, state.range(0)) + "}";
  for (auto _ : state) {
    auto args = vorlix::Args::parse(req);
    auto data = args->bytes("write_file", "data");
    if (!data || data->size() != bytes.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(data->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.body.size()));
  state.counters["json_MB"] = static_cast<double>(req.body.size()) / 1e6;
}

// A 200 MB body, valid (arg 0) or with its last value 256 (arg 1) or its first (arg 2): the bad
// ones must be refused, and none may cost much more than the valid one.
void BM_Refuse200MBodyWithABadValue(benchmark::State& state) {
  const auto bytes = file_bytes(55 * 1000 * 1000);
  vorlix::InvokeRequest req;
  std::string array = vorlix::encode_byte_array(bytes.data(), bytes.size());
  if (state.range(0) == 1) array.replace(array.rfind(',') + 1, std::string::npos, "256]");
  if (state.range(0) == 2) array.replace(1, array.find(','), "256,");
  req.body = "{\"path\":\"/home/user/pictures/photo.webp\",\"data\":" + array + "}";
  for (auto _ : state) {
    auto args = vorlix::Args::parse(req);
    const bool refused = !args || !args->bytes("write_file", "data");
    if (refused != (state.range(0) != 0)) state.SkipWithError("wrong answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.body.size()));
  state.counters["json_MB"] = static_cast<double>(req.body.size()) / 1e6;
}

// The scanner alone, into a buffer that is already there (no allocation, no page faults).
void BM_ScanByteArrayOnly(benchmark::State& state) {
  const auto bytes = file_bytes();
  const std::string text = vorlix::encode_byte_array(bytes.data(), bytes.size());
  std::vector<uint8_t> out;
  for (auto _ : state) {
    auto scan = vorlix::scan_byte_array(text, 0, out);
    if (scan.kind != vorlix::ByteArrayScan::Bytes || out.size() != bytes.size()) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ScanByteArrayOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeReadFileReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWriteFileArgs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refuse200MBodyWithABadValue)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
