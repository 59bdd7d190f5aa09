#pragma once
// Bodies that travel in pieces, so that a file's bytes never sit in memory as JSON text: a
// request body as the web view hands it over, where the bytes of a file go while its argument
// record is read (vorlix/channel/args.hpp), and a reply produced as the web view reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorlix/app/result.hpp"

namespace vorlix {

// A request body that arrives in pieces (the web view's body stream); a text held whole is one
// piece.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to n bytes into buf: how many (0 only at the end), or why the body cannot be read (the
  // failure is the request's refusal, or ends a reply as a failed load). Not called again after
  // it answered 0 or a failure.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// A body over a text that is already in memory, handed out in pieces of at most `piece` bytes
// (0: as many as the reader asks for). The text must outlive the body.
class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string_view text, size_t piece = 0) : text_(text), piece_(piece) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string_view text_;
  size_t piece_;
  size_t at_ = 0;
};

// Reads a body to its end, at most `limit` bytes of it; a longer body fails.
Result<std::string> read_whole(BodySource& body, size_t limit = SIZE_MAX);

// Where the bytes of a streamed byte-array member go while the record is read.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // A (new) array of the member begins: drop what came before (of a repeated key the last one
  // wins).
  virtual void begin() = 0;
  // The next bytes of the array. Never fails: a sink keeps its own failure for its owner to
  // report after the record is read.
  virtual void write(const uint8_t* data, size_t n) = 0;
};

}  // namespace vorlix
