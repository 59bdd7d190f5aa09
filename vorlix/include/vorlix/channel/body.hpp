#pragma once
// Bodies that travel in pieces: a request body as the web view hands it over, and a reply
// produced as the web view reads it, so that neither is ever held whole.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "vorlix/app/result.hpp"

namespace vorlix {

class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to n bytes into buf: how many (0 only at the end), or why the body cannot be read (the
  // failure is the request's refusal, or ends a reply as a failed load).
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// A text held whole, given out in pieces of at most `piece` bytes (any size, for tests).
class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string_view text, size_t piece = SIZE_MAX) : text_(text), piece_(piece) {}
  Result<size_t> read(char* buf, size_t n) override {
    const size_t k = std::min({n, piece_, text_.size() - at_});
    text_.copy(buf, k, at_);
    at_ += k;
    return k;
  }

 private:
  std::string_view text_;
  size_t piece_;
  size_t at_ = 0;
};

// Reads a body to its end, at most `limit` bytes of it; a longer body fails.
Result<std::string> read_whole(BodySource& body, size_t limit = SIZE_MAX);

}  // namespace vorlix
