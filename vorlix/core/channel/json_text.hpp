#pragma once
// The JSON reading steps that the argument record and the byte-array scanner share. They read a
// text through a window: the whole text at once, or a body that arrives in pieces, one piece (and
// the few bytes of a value cut by its end) at a time. They only find where a value ends; the
// generic reader validates it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix/channel/byte_array.hpp"

namespace vorlix::json_text {

// Deeper records are refused: copying and writing JSON values recurses once per level.
constexpr int kMaxDepth = 256;

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How a text nests arrays and records, strings skipped, as its characters go by one at a time.
struct Nesting {
  int depth = 0;
  bool deep = false;  // it went deeper than kMaxDepth
  bool nul = false;   // it held a NUL byte (the generic reader would take it for the end)
  bool in_string = false;
  bool escaped = false;

  void step(char c) {
    if (c == '\0') nul = true;
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) deep = true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  void feed(std::string_view s) {
    for (char c : s) step(c);
  }
};

// The part of a text in memory: data[pos..len) is still to be read, and data[0] is the byte at
// `base` of the whole text. Over a whole text the window is all of it.
class TextWindow {
 public:
  TextWindow() = default;
  explicit TextWindow(std::string_view whole) : data(whole.data()), len(whole.size()) {}
  virtual ~TextWindow() = default;
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  const char* data = nullptr;
  size_t pos = 0;
  size_t len = 0;
  uint64_t base = 0;

  // Moves the bytes from pos on to the front (pos becomes 0, base grows by the old pos) and
  // appends the next piece after them. False when there is none: the text has ended, or the rest
  // cannot be read (the owner knows why); the unread bytes are still there, perhaps moved.
  virtual bool refill() { return false; }
  // Told the bytes that the byte-array scanner takes other than digits, commas and blanks, in
  // order: the brackets of the array and the text of every value that is not a plain byte.
  virtual void note(std::string_view) {}

  // The byte at pos after any blanks (which are taken), reading on as needed; -1 at the end.
  int peek_past_blanks();
};

// Takes the string at data[pos] == '"', appending its text (quotes included) to out. False when
// the text ends inside it.
bool take_string(TextWindow& w, std::string& out);
// Takes the JSON value that starts at data[pos], appending its text to out: a string; a record or
// array up to its closing bracket (strings skipped, at most kMaxDepth deep); anything else as a
// run of the characters of numbers and literals, which ends before the first other byte or with
// the text (and may be empty). False when a string or bracket is not closed or nests too deep.
// Whatever it takes, it appends.
bool take_value(TextWindow& w, std::string& out);

// How many bytes the byte-array scanner may write for `text` bytes of array text: at least two
// text bytes per value ("0,") bound the count, plus room for one block of elements that the bulk
// part writes before it finds them wrong.
constexpr size_t room_for(size_t text) { return text / 2 + 1 + 64; }

// Where the byte-array scanner puts the bytes it reads.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  // Room at the end of what was written for the bytes of `text` more bytes of array text (at
  // least room_for(text) bytes).
  virtual uint8_t* room(size_t text) = 0;
  // The bytes of the last room up to `end` are written.
  virtual void commit(const uint8_t* end) = 0;
  // The start of everything written so far, when the output keeps it in one place; null when it
  // hands the bytes on.
  virtual const uint8_t* kept() const { return nullptr; }
};

// Bytes into a vector, kept.
class VectorOutput final : public ByteOutput {
 public:
  explicit VectorOutput(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
  uint8_t* room(size_t text) override;
  void commit(const uint8_t* end) override { count_ = static_cast<size_t>(end - out_.data()); }
  const uint8_t* kept() const override { return out_.data(); }
  // Cuts the vector to what was written.
  void finish() { out_.resize(count_); }

 private:
  std::vector<uint8_t>& out_;
  size_t count_ = 0;
};

// The byte-array scanner (vorlix/channel/byte_array.hpp) over the array at w.data[w.pos] == '[',
// reading on through the window as needed; w.pos ends after the array's "]", or where it stopped
// being an array. With `text` and an output that keeps its bytes, an array that is valid JSON but
// not bytes is also given as JSON text, for a reader that wants its value (the same value as the
// array's own text, in fewer bytes while they were bytes). `end` of the answer is w.pos.
ByteArrayScan scan_byte_array(TextWindow& w, ByteOutput& out, std::string* text = nullptr);

}  // namespace vorlix::json_text
