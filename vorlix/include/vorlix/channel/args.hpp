#pragma once
// Reading the argument record of one page request, and the one form in which a command refuses
// arguments it cannot read:
//   invalid args `KEY` for command `CMD`: REASON
//
// File bytes in the record are read by the byte-array scanner (vorlix/channel/byte_array.hpp).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/channel/byte_array.hpp"
#include "vorlix/channel/ipc.hpp"
#include "vorlix/app/result.hpp"

namespace vorlix {

// --- the argument error -------------------------------------------------------------------------

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string raw_bytes_reason(std::string_view command, std::string_view key);
// The JSON reader's wording for a value of the wrong type:
//   invalid type: integer `5`, expected a borrowed string
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);
// How a value is named in those texts: "integer `5`", "string \"a\"", "sequence", "map", "null".
std::string describe_value(const nlohmann::json& v);

// --- the argument record ------------------------------------------------------------------------

class Args;

// Where the bytes of a streamed byte-array member go while the record is read.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // A (new) array of the member begins: what came before is dropped (a repeated key: the last
  // one wins).
  virtual void begin() = 0;
  // Never fails; a sink keeps its own failure for its owner to report after the parse.
  virtual void write(const uint8_t* data, size_t n) = 0;
};

// A member whose bytes go to a sink as they are read, rather than into the record.
struct StreamedMember {
  std::string_view key;
  // Called when the member's array begins, with the members read so far (the path usually comes
  // first: the sink may then be the file that will replace the target).
  std::function<ByteSink&(const Args& so_far)> sink;
};

class Args {
 public:
  // Reads the request's payload. A body that is not JSON is an error; an empty body reads as no
  // arguments at all (every key missing).
  static Result<Args> parse(const InvokeRequest& req, const StreamedMember* streamed = nullptr);

  // For a streamed member: how many bytes went to the sink, or the argument errors that `bytes()`
  // gives for the member (missing key, wrong type, a value that is not a byte, a raw body).
  Result<uint64_t> streamed_bytes(std::string_view command, std::string_view key) const;

  bool raw() const { return raw_; }
  bool is_object() const { return object_; }
  bool has(std::string_view key) const;

  // The member as a JSON value, or nothing when absent or the payload is not a record.
  const nlohmann::json* find(std::string_view key) const;

  // Takes a member that was scanned as a byte array without building JSON values; nothing when
  // the member is not one (absent, or read as generic JSON).
  std::optional<std::vector<uint8_t>> take_bytes(std::string_view key);

  // Typed reads that answer the argument error for COMMAND on failure. Absent keys (and null,
  // for the optional forms) are missing / nothing.
  Result<std::string> string(std::string_view command, std::string_view key,
                             std::string_view expected = "a string") const;
  Result<std::optional<std::string>> optional_string(std::string_view command, std::string_view key) const;
  Result<uint32_t> u32(std::string_view command, std::string_view key) const;
  Result<nlohmann::json> value(std::string_view command, std::string_view key) const;
  // Bytes of a `data`-like key: the fast scan if it was taken, else a generic array of u8.
  Result<std::vector<uint8_t>> bytes(std::string_view command, std::string_view key);

 private:
  static Result<Args> parse_text(const InvokeRequest& req);

  bool raw_ = false;
  bool object_ = false;
  nlohmann::json members_ = nlohmann::json::object();
  std::map<std::string, std::vector<uint8_t>, std::less<>> byte_members_;
  // Arrays that are valid JSON but not bytes: why not, and their text for a reader that wants the
  // value (read only on request, since such an array may be as large as a file).
  struct OtherArray {
    std::string reason;
    std::string text;
  };
  std::map<std::string, OtherArray, std::less<>> other_arrays_;
  mutable std::map<std::string, nlohmann::json, std::less<>> byte_json_;  // built only on request
  std::map<std::string, uint64_t, std::less<>> streamed_;  // streamed members: bytes given to the sink
};

// The reading of one value as u8 / u32 with the JSON reader's wording for values out of range.
Result<uint32_t> json_to_u32(const nlohmann::json& v);

}  // namespace vorlix
