#pragma once
// Bodies cut into pieces wherever a test wants, and the comparison of the record read from them
// with the reference reading of the whole text (reference_args.hpp). Shared by args_test and the
// fuzz_args fuzzer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix/channel/args.hpp"
#include "vorlix/channel/body.hpp"

namespace channel_test {

// A body handed out in pieces that end at the given positions (ascending; the last piece ends
// with the text), and that fails to be read from position `fail_at` on, if given. It also
// remembers whether it was read again after it answered the end or a failure.
class CutBody final : public vorlix::BodySource {
 public:
  CutBody(std::string_view text, std::vector<size_t> cuts, std::optional<size_t> fail_at = std::nullopt)
      : text_(text), cuts_(std::move(cuts)), fail_at_(fail_at) {}
  vorlix::Result<size_t> read(char* buf, size_t n) override;

  bool read_after_end() const { return read_after_end_; }
  // The text of the failure.
  static constexpr const char* kFailure = "the body stream broke";

 private:
  std::string_view text_;
  std::vector<size_t> cuts_;
  std::optional<size_t> fail_at_;
  size_t at_ = 0;
  size_t next_cut_ = 0;
  bool ended_ = false;
  bool read_after_end_ = false;
};

// Cuts every `piece` bytes.
std::vector<size_t> every(size_t piece, size_t size);

// A sink that keeps what it was given, and how often an array began.
class KeepingSink final : public vorlix::ByteSink {
 public:
  void begin() override {
    ++begins;
    bytes.clear();
  }
  void write(const uint8_t* data, size_t n) override { bytes.insert(bytes.end(), data, data + n); }
  std::vector<uint8_t> bytes;
  int begins = 0;
};

// How the record read from `body` differs from the reference reading of the whole text, read
// three ways: whole, cut at `cuts`, and cut at `cuts` with "data" streamed into a sink. Empty
// when it does not. `raw` marks the body as a raw bytes payload.
std::string difference(std::string_view body, const std::vector<size_t>& cuts, bool raw = false);

}  // namespace channel_test
