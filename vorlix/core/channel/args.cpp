/*
 * Reads an invoke request's JSON arguments into an Args record without building a JSON tree for
 * the whole body. RecordReader walks the text, given whole or pulled in pieces from a BodySource.
 * Scalars and objects are kept as parsed JSON, byte arrays as vectors and other arrays as text,
 * and one chosen array is streamed to a sink. A body that is not an object is only validated. A
 * malformed body is refused after the rest of it has been read, with read errors reported first,
 * then excess depth, then invalid JSON. Args' accessors turn members into typed values or the
 * error texts built at the top.
 */
#include "vorlix/channel/args.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "json_text.hpp"

namespace vorlix {

using json_text::kMaxDepth;

// --- the argument error -------------------------------------------------------------------------

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  // For example, command "open", key "path" and reason "x" give "invalid args `path` for command
  // `open`: x".
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string raw_bytes_reason(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return s;
}

// Arrays and binary values both read "sequence". Strings keep their JSON quoting, so "a" becomes
// `string "a"`.
std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(describe_value(found)).append(", expected ").append(expected);
  return s;
}

// --- the argument record ------------------------------------------------------------------------

Result<size_t> TextBody::read(char* buf, size_t n) {
  if (piece_) n = std::min(n, piece_);
  n = std::min(n, text_.size() - at_);
  if (n) std::memcpy(buf, text_.data() + at_, n);
  at_ += n;
  return n;
}

namespace {

constexpr const char* kNotJson = "the arguments of the request are not valid JSON";
constexpr const char* kTooDeep = "the arguments of the request are nested too deeply";

// How the whole body nests (json_text::Nesting): whether it ever goes deeper than kMaxDepth is
// what a text that is not JSON is refused for first, and a NUL byte makes it no JSON.
using json_text::Nesting;

// The bytes of a streamed member, handed to its sink window by window.
class SinkOutput final : public json_text::ByteOutput {
 public:
  explicit SinkOutput(ByteSink& sink) : sink_(sink) {}
  // The buffer only grows and is reused, so the pointer holds only until the next call.
  uint8_t* room(size_t text) override {
    const size_t need = json_text::room_for(text);
    if (buf_.size() < need) buf_.resize(need);
    return buf_.data();
  }
  // `end` marks how far the scanner wrote into the buffer. Those bytes go to the sink and are
  // added to the count.
  void commit(const uint8_t* end) override {
    const size_t n = static_cast<size_t>(end - buf_.data());
    if (n) sink_.write(buf_.data(), n);
    count_ += n;
  }
  uint64_t count() const { return count_; }

 private:
  ByteSink& sink_;
  std::vector<uint8_t> buf_;
  uint64_t count_ = 0;
};

}  // namespace

// Reads one argument record through a window over its body: the whole text, or the body's
// pieces. Every byte of the body that may change how it nests passes through `nesting` once, in
// order, so that a body that is not JSON is refused as its whole text would be: the bytes of the
// record as the window moves past them, and inside byte arrays what the scanner notes (the digits,
// commas and blanks it reads in bulk cannot change it).
class RecordReader final : public json_text::TextWindow {
 public:
  explicit RecordReader(std::string_view whole) : TextWindow(whole) {}
  explicit RecordReader(BodySource& source) : source_(&source) {}

  Result<Args> read(const StreamedMember* streamed);

  // Moves the unread tail to the front, growing the buffer to tail + kPiece + 64 when needed, and
  // reads up to kPiece more. base advances by pos so offsets stay absolute. sync runs first so the
  // nesting tracker sees bytes before they are moved. A zero read or a failure ends the body, and
  // the failure is kept for later answers.
  bool refill() override {
    sync();
    if (!source_ || ended_) return false;
    const size_t carry = len - pos;
    if (buffer_.size() < carry + kPiece) {
      std::vector<char> bigger(carry + kPiece + 64);
      if (carry) std::memcpy(bigger.data(), data + pos, carry);
      buffer_.swap(bigger);
    } else if (carry) {
      std::memmove(buffer_.data(), data + pos, carry);
    }
    data = buffer_.data();
    base += pos;
    pos = 0;
    fed_ = 0;
    len = carry;
    Result<size_t> n = source_->read(buffer_.data() + carry, kPiece);
    if (!n) {
      error_ = std::move(n.error());
      ended_ = true;
      return false;
    }
    // A source that reports more than it was asked for is clamped to kPiece.
    len += std::min(n.value(), kPiece);
    ended_ = n.value() == 0;
    return !ended_;
  }

  // The array scanner reports here the bytes that can change nesting while tracking is off.
  void note(std::string_view s) override { nesting_.feed(s); }

 private:
  // What the reader asks its source for at a time.
  static constexpr size_t kPiece = 64 * 1024;

  // The bytes up to pos have gone by.
  void sync() {
    // Bytes between fed_ and pos go to the tracker exactly once. During an array scan tracking is
    // off, and the scanner's notes take over.
    if (tracking_) nesting_.feed(std::string_view(data + fed_, pos - fed_));
    fed_ = pos;
  }

  // The record is not JSON: the rest of the body goes by, then the answer for the whole text.
  Error refusal() {
    // The whole remaining body is drained through the tracker, so the answer matches what the full
    // text would get.
    tracking_ = true;
    do pos = len;
    while (refill());
    return failure(nesting_.deep ? kTooDeep : kNotJson);
  }
  // A read failure comes first: the body was not all there.
  Error failure(const char* text) { return error_ ? *error_ : make_error(text); }

  // A read error means the end was never seen, so it does not count as only blanks remaining.
  bool only_blanks_left() { return peek_past_blanks() < 0 && !error_; }

  // Tracking is turned off for the scan. Afterwards fed_ jumps to pos so the array's bytes are not
  // fed a second time.
  ByteArrayScan array(json_text::ByteOutput& out, std::string* text) {
    sync();
    tracking_ = false;
    ByteArrayScan scan = json_text::scan_byte_array(*this, out, text);
    tracking_ = true;
    fed_ = pos;
    return scan;
  }

  Result<Args> generic();

  BodySource* source_ = nullptr;
  std::vector<char> buffer_;
  bool ended_ = false;
  std::optional<Error> error_;
  Nesting nesting_;
  bool tracking_ = true;
  size_t fed_ = 0;
};

namespace {

// The body from pos on as the generic reader's input.
class BodyIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  explicit BodyIterator(json_text::TextWindow* w = nullptr) : w_(w) {}
  // The character is read straight from the window, and increment moves the shared pos.
  reference operator*() const { return w_->data[w_->pos]; }
  BodyIterator& operator++() {
    ++w_->pos;
    return *this;
  }
  BodyIterator operator++(int) {
    BodyIterator before = *this;
    ++*this;
    return before;
  }
  // Only end state is compared, and testing it may call refill. This is how the validator pulls in
  // the next piece. A default-constructed iterator is always at the end.
  friend bool operator==(const BodyIterator& a, const BodyIterator& b) { return a.at_end() == b.at_end(); }
  friend bool operator!=(const BodyIterator& a, const BodyIterator& b) { return !(a == b); }

 private:
  bool at_end() const { return !w_ || (w_->pos == w_->len && !w_->refill()); }
  json_text::TextWindow* w_;
};

}  // namespace

// A payload that is JSON but not a record: no arguments. Nothing of it is kept.
Result<Args> RecordReader::generic() {
  // Only accept is used, so nothing is stored. A valid non-object such as [1,2] yields empty Args
  // once the body is drained.
  const bool accepted = nlohmann::json::accept(BodyIterator(this), BodyIterator());
  do pos = len;
  while (refill());
  if (error_) return *error_;
  if (nesting_.deep) return make_error(kTooDeep);
  // The generic reader would take a NUL byte for the end of the text; JSON has none.
  if (nesting_.nul || !accepted) return make_error(kNotJson);
  return Args();
}

Result<Args> RecordReader::read(const StreamedMember* streamed) {
  int c = peek_past_blanks();
  // A read error met before any byte is returned in place of empty Args.
  if (c < 0) {  // no body: no arguments
    if (error_) return *error_;
    return Args();
  }
  // Anything that does not open with '{' is only checked for validity.
  if (c != '{') return generic();
  Args a;
  a.object_ = true;
  ++pos;
  c = peek_past_blanks();
  if (c == '}') {
    ++pos;
    if (!only_blanks_left()) return refusal();
    return a;
  }
  std::string raw_key, key, value;
  for (;;) {
    if (c != '"') return refusal();
    raw_key.clear();
    if (!json_text::take_string(*this, raw_key)) return refusal();
    // raw_key still carries its quotes, which are cut off here.
    std::string_view inner = std::string_view(raw_key).substr(1, raw_key.size() - 2);
    bool plain_key = true;
    // Printable ASCII keys without escapes are taken as they stand, and other keys are decoded by
    // nlohmann.
    for (unsigned char ch : inner) plain_key = plain_key && ch >= 0x20 && ch < 0x80 && ch != '\\';
    if (plain_key) {
      key.assign(inner);
    } else {
      nlohmann::json k = nlohmann::json::parse(raw_key, nullptr, false);
      if (!k.is_string()) return refusal();
      key = k.get<std::string>();
    }
    if (peek_past_blanks() != ':') return refusal();
    ++pos;
    c = peek_past_blanks();
    if (c < 0) return refusal();
    // The last of several members of one name wins.
    a.members_.erase(key);
    a.byte_members_.erase(key);
    a.other_arrays_.erase(key);
    a.byte_json_.erase(key);
    a.streamed_.erase(key);
    // The sink is obtained from the record and started before the scan. The count of bytes written
    // is kept, along with the scan's reason when the array was not bytes.
    if (c == '[' && streamed && key == streamed->key) {
      ByteSink& sink = streamed->sink(a);
      sink.begin();
      SinkOutput out(sink);
      ByteArrayScan scan = array(out, nullptr);
      if (scan.kind == ByteArrayScan::Malformed) return refusal();
      a.streamed_[key] = {scan.kind == ByteArrayScan::Bytes, out.count(), std::move(scan.reason)};
    } else if (c == '[') {
      // Arrays are read without building JSON values: they may be a file's bytes.
      std::vector<uint8_t> bytes;
      json_text::VectorOutput out(bytes);
      std::string text;
      ByteArrayScan scan = array(out, &text);
      if (scan.kind == ByteArrayScan::Malformed) return refusal();
      // A byte array keeps its vector. Any other array keeps its text, which is parsed only if
      // find asks for it, and its reason.
      if (scan.kind == ByteArrayScan::Bytes) {
        out.finish();
        a.byte_members_[key] = std::move(bytes);
      } else {
        a.other_arrays_[key] = {std::move(scan.reason), std::move(text)};
      }
    } else {
      value.clear();
      if (!json_text::take_value(*this, value)) return refusal();
      // Parsing without exceptions yields a discarded value on bad input, which is refused.
      nlohmann::json v = nlohmann::json::parse(value, nullptr, false);
      if (v.is_discarded()) return refusal();
      a.members_[key] = std::move(v);
    }
    c = peek_past_blanks();
    if (c == ',') {
      ++pos;
      c = peek_past_blanks();
      continue;
    }
    if (c != '}') return refusal();
    ++pos;
    if (!only_blanks_left()) return refusal();
    return a;
  }
}

// A raw request gives a record marked raw, on which every typed accessor fails with
// raw_bytes_reason. A stream is read in preference to the body.
Result<Args> Args::parse(const InvokeRequest& req, const StreamedMember* streamed) {
  if (req.raw) {
    Args a;
    a.raw_ = true;
    return a;
  }
  if (req.stream) return RecordReader(*req.stream).read(streamed);
  return RecordReader(req.body).read(streamed);
}

bool Args::has(std::string_view key) const {
  return object_ && (members_.contains(key) || byte_members_.count(key) || other_arrays_.count(key) ||
                     streamed_.count(key));
}

// Members are searched first, then the cache, then byte and other arrays, which are turned into
// JSON and cached on first use.
const nlohmann::json* Args::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = members_.find(key);
  if (it != members_.end()) return &*it;
  auto j = byte_json_.find(key);
  if (j != byte_json_.end()) return &j->second;
  if (auto b = byte_members_.find(key); b != byte_members_.end()) {
    nlohmann::json arr = nlohmann::json::array();
    for (uint8_t x : b->second) arr.push_back(x);
    return &byte_json_.emplace(std::string(key), std::move(arr)).first->second;
  }
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return &byte_json_.emplace(std::string(key), nlohmann::json::parse(o->second.text)).first->second;
  return nullptr;
}

// Both the vector and any cached JSON are removed, so later lookups of the key see nothing.
std::optional<std::vector<uint8_t>> Args::take_bytes(std::string_view key) {
  auto b = byte_members_.find(key);
  if (b == byte_members_.end()) return std::nullopt;
  std::vector<uint8_t> out = std::move(b->second);
  byte_members_.erase(b);
  byte_json_.erase(std::string(key));
  return out;
}

// The checks run in order: raw record, then missing key, then wrong type. `expected` fills the
// "expected ..." part of the message.
Result<std::string> Args::string(std::string_view command, std::string_view key,
                                 std::string_view expected) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  if (!v->is_string()) return make_error(arg_error(command, key, invalid_type_reason(*v, expected)));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view command,
                                                         std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  // A missing key and a JSON null both give an empty optional.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

// 5 gives 5. 4294967296 and -1 give "invalid value: integer `...`, expected u32". 1.5 gives
// "invalid type: floating point `1.5`, expected u32".
Result<uint32_t> json_to_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > UINT32_MAX) return make_error("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) return make_error("invalid value: integer `" + v.dump() + "`, expected u32");
  return make_error(invalid_type_reason(v, "u32"));
}

Result<uint32_t> Args::u32(std::string_view command, std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  auto r = json_to_u32(*v);
  if (!r) return make_error(arg_error(command, key, r.error().message));
  return r.value();
}

Result<nlohmann::json> Args::value(std::string_view command, std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  return *v;
}

// Byte arrays are moved out, so a second call for the same key reports it missing. Non-byte arrays
// report their scan reason. A streamed member reports either its reason or where its bytes went.
Result<std::vector<uint8_t>> Args::bytes(std::string_view command, std::string_view key) {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  if (auto fast = take_bytes(key)) return std::move(*fast);
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return make_error(arg_error(command, key, o->second.reason));
  if (auto s = streamed_.find(key); s != streamed_.end()) {
    if (!s->second.bytes) return make_error(arg_error(command, key, s->second.reason));
    return make_error("the bytes of `" + std::string(key) + "` went to its sink, not into the record");
  }
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  if (!v->is_array()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a sequence")));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto byte = json_to_u8(e);
    if (!byte) return make_error(arg_error(command, key, byte.error().message));
    out.push_back(byte.value());
  }
  return out;
}

// Answers with the number of bytes written to the member's sink. Every other form of the key gets
// an error that names it.
Result<uint64_t> Args::streamed_bytes(std::string_view command, std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  if (auto s = streamed_.find(key); s != streamed_.end()) {
    if (!s->second.bytes) return make_error(arg_error(command, key, s->second.reason));
    return s->second.count;
  }
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return make_error(arg_error(command, key, o->second.reason));
  if (byte_members_.count(key))
    return make_error("the bytes of `" + std::string(key) + "` were read into the record, not streamed");
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  return make_error(arg_error(command, key, invalid_type_reason(*v, "a sequence")));
}

InvokeReply InvokeReply::refuse(const std::string& text) {
  // The text becomes a JSON string, compact, with invalid UTF-8 replaced rather than thrown on,
  // under status 400.
  return {400, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, 0};
}

InvokeReply InvokeReply::refuse(const Error& error) { return refuse(describe(error)); }

}  // namespace vorlix
