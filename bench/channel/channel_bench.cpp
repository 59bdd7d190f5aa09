// MB/s of JSON text for a 10 MB file: encoding a read_file reply and decoding write_file's
// arguments (the whole record, as the fs service reads it). Target: at least 1 GB/s each way.
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>

#include "vorlix/args.hpp"

namespace {

std::vector<uint8_t> file_bytes() {
  std::vector<uint8_t> v(10 * 1000 * 1000);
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

void BM_DecodeWriteFileArgs(benchmark::State& state) {
  const auto bytes = file_bytes();
  vorlix::InvokeRequest req;
  req.body = "{\"path\":\"/home/user/pictures/photo.webp\",\"data\":" +
             vorlix::encode_byte_array(bytes.data(), bytes.size()) + "}";
  for (auto _ : state) {
    auto args = vorlix::Args::parse(req);
    auto data = args->bytes("write_file", "data");
    if (!data || data->size() != bytes.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(data->data());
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
    auto end = vorlix::scan_byte_array(text, 0, out);
    if (!end || out.size() != bytes.size()) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ScanByteArrayOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeReadFileReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWriteFileArgs)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // As in the program; "--fresh-memory" leaves the allocator as it is, so every text is built in
  // newly mapped pages.
  bool fresh = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--fresh-memory") {
      fresh = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  if (!fresh) vorlix::keep_file_buffers_in_heap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
