// MB/s of JSON text for a 10 MB file: a read_file reply (printed whole, and as the program gives
// it: streamed from the file in the web view's 8 KiB reads) and write_file's arguments (the whole
// record, as the fs service reads it), from the whole text and from a body that arrives in pieces
// with the bytes streamed into a sink. Target: at least 1 GB/s each way, also when the array has
// blanks in it, and in pieces as fast as whole. And the time to refuse a 200 MB body whose array
// holds one value that is not a byte, which should be no more than reading a valid one. The rows
// named Reference run the whole-text reader that the piecewise one replaced
// (tests/channel/reference_args.hpp), for before and after in one run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>

#include "reference_args.hpp"
#include "services/file_body.hpp"
#include "vorlix/channel/args.hpp"
#include "vorlix/channel/body.hpp"

namespace {

std::vector<uint8_t> file_bytes(size_t size = 10 * 1000 * 1000) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(42);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The whole-array printer alone, into a new text each time (the allocator maps fresh pages for a
// text this large, which costs more than the printing).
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

// A new file in /tmp holding the bytes, or "" (the benchmark skipped) when it cannot be written.
std::string temp_file_of(const std::vector<uint8_t>& bytes, benchmark::State& state) {
  char name[] = "/tmp/rivello-bench-reply-XXXXXX";
  const int fd = ::mkstemp(name);
  const bool written =
      fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ::close(fd);
  if (written) return name;
  if (fd >= 0) ::unlink(name);
  state.SkipWithError("cannot write the file");
  return "";
}

// A read_file reply as the program gave it before replies were streamed: the whole file read into
// memory, its whole text printed, and the text handed over in the web view's 8 KiB reads (a
// memory stream's copies). Both buffers are kept from one reply to the next, as the allocator
// settings of that program kept them, so no page is faulted in anew: its best case.
void BM_WholeReadFileReply(benchmark::State& state) {
  const auto bytes = file_bytes();
  const std::string name = temp_file_of(bytes, state);
  if (name.empty()) return;
  std::vector<uint8_t> file;
  std::string reply;
  std::vector<char> piece(8192);
  for (auto _ : state) {
    const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    file.resize(bytes.size() + 1);
    size_t len = 0;
    for (ssize_t n; (n = ::read(in, file.data() + len, file.size() - len)) > 0;) len += static_cast<size_t>(n);
    ::close(in);
    file.resize(len);
    reply.clear();
    vorlix::append_byte_array(reply, file.data(), file.size());
    for (size_t at = 0; at < reply.size(); at += piece.size()) {
      std::memcpy(piece.data(), reply.data() + at, std::min(piece.size(), reply.size() - at));
      benchmark::DoNotOptimize(piece.data());
    }
  }
  ::unlink(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["json_MB"] = static_cast<double>(reply.size()) / 1e6;
}

// A read_file reply as the program gives it: the file opened, its text counted, then printed from
// the file one piece at a time as the web view reads it, in the web view's 8 KiB reads.
void BM_StreamReadFileReply(benchmark::State& state) {
  const auto bytes = file_bytes();
  const std::string name = temp_file_of(bytes, state);
  if (name.empty()) return;
  uint64_t text = 0;
  std::vector<char> piece(8192);
  for (auto _ : state) {
    auto file = vorlix::OpenedFile::open(name);
    auto body = vorlix::file_array_body(std::move(*file), text);
    for (;;) {
      auto got = (*body)->read(piece.data(), piece.size());
      if (!got) state.SkipWithError("the reply failed");
      if (!got || *got == 0) break;
      benchmark::DoNotOptimize(piece.data());
    }
  }
  ::unlink(name.c_str());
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

std::string write_file_body(const std::vector<uint8_t>& bytes, int64_t layout) {
  return "{\"path\":\"/home/user/pictures/photo.webp\",\"data\":" + laid_out_array(bytes, layout) + "}";
}

// The whole text (layout as above), read by this reader or by the reference.
template <class Reader>
void decode_whole(benchmark::State& state) {
  const auto bytes = file_bytes();
  vorlix::InvokeRequest req;
  req.body = write_file_body(bytes, state.range(0));
  for (auto _ : state) {
    auto args = Reader::parse(req);
    auto data = args->bytes("write_file", "data");
    if (!data || data->size() != bytes.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(data->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.body.size()));
  state.counters["json_MB"] = static_cast<double>(req.body.size()) / 1e6;
}

void BM_DecodeWriteFileArgs(benchmark::State& state) { decode_whole<vorlix::Args>(state); }
void BM_DecodeWriteFileArgsReference(benchmark::State& state) { decode_whole<reference::Args>(state); }

// A sink that only counts, as a temporary file's writer would be handed the bytes.
class CountingSink final : public vorlix::ByteSink {
 public:
  void begin() override { count = 0; }
  void write(const uint8_t* data, size_t n) override {
    benchmark::DoNotOptimize(data);
    count += n;
  }
  uint64_t count = 0;
};

// The body in pieces of range(1) bytes (copied out of the text, as out of the web view's body
// stream), the bytes streamed into a sink that only counts.
void BM_StreamWriteFileArgs(benchmark::State& state) {
  const auto bytes = file_bytes();
  const std::string body = write_file_body(bytes, state.range(0));
  CountingSink sink;
  const vorlix::StreamedMember data{"data", [&](const vorlix::Args&) -> vorlix::ByteSink& { return sink; }};
  for (auto _ : state) {
    vorlix::TextBody pieces(body, static_cast<size_t>(state.range(1)));
    vorlix::InvokeRequest req;
    req.stream = &pieces;
    auto args = vorlix::Args::parse(req, &data);
    auto n = args ? args->streamed_bytes("write_file", "data") : vorlix::Result<uint64_t>(args.error());
    if (!n || n.value() != bytes.size() || sink.count != bytes.size()) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["json_MB"] = static_cast<double>(body.size()) / 1e6;
}

// A 200 MB body, valid (arg 0) or with its last value 256 (arg 1) or its first (arg 2): the bad
// ones must be refused, and none may cost much more than the valid one. Read whole by this reader
// or the reference, or (Streamed) in pieces of 64 KiB into a sink that only counts.
std::string body_200mb(int64_t fault) {
  const auto bytes = file_bytes(55 * 1000 * 1000);
  std::string array = vorlix::encode_byte_array(bytes.data(), bytes.size());
  if (fault == 1) array.replace(array.rfind(',') + 1, std::string::npos, "256]");
  if (fault == 2) array.replace(1, array.find(','), "256,");
  return "{\"path\":\"/home/user/pictures/photo.webp\",\"data\":" + array + "}";
}

template <class Reader>
void refuse_whole(benchmark::State& state) {
  vorlix::InvokeRequest req;
  req.body = body_200mb(state.range(0));
  for (auto _ : state) {
    auto args = Reader::parse(req);
    const bool refused = !args || !args->bytes("write_file", "data");
    if (refused != (state.range(0) != 0)) state.SkipWithError("wrong answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.body.size()));
  state.counters["json_MB"] = static_cast<double>(req.body.size()) / 1e6;
}

void BM_Refuse200MBodyWithABadValue(benchmark::State& state) { refuse_whole<vorlix::Args>(state); }
void BM_Refuse200MBodyWithABadValueReference(benchmark::State& state) { refuse_whole<reference::Args>(state); }

void BM_Refuse200MBodyWithABadValueStreamed(benchmark::State& state) {
  const std::string body = body_200mb(state.range(0));
  CountingSink sink;
  const vorlix::StreamedMember data{"data", [&](const vorlix::Args&) -> vorlix::ByteSink& { return sink; }};
  for (auto _ : state) {
    vorlix::TextBody pieces(body, 64 * 1024);
    vorlix::InvokeRequest req;
    req.stream = &pieces;
    auto args = vorlix::Args::parse(req, &data);
    const bool refused = !args || !args->streamed_bytes("write_file", "data");
    if (refused != (state.range(0) != 0)) state.SkipWithError("wrong answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["json_MB"] = static_cast<double>(body.size()) / 1e6;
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
BENCHMARK(BM_WholeReadFileReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamReadFileReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWriteFileArgs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWriteFileArgsReference)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWriteFileArgs)
    ->ArgsProduct({{0, 1, 2}, {8 << 10, 64 << 10, 1 << 20}})
    ->ArgNames({"layout", "piece"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refuse200MBodyWithABadValue)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Refuse200MBodyWithABadValueReference)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Refuse200MBodyWithABadValueStreamed)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
