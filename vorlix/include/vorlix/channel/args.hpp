#pragma once
// Reading the argument record of one page request, and the one form in which a command refuses
// arguments it cannot read:
//   invalid args `KEY` for command `CMD`: REASON
//
// File bytes in the record are read by the byte-array scanner (vorlix/channel/byte_array.hpp). A
// body may be read in pieces (vorlix/channel/body.hpp), the bytes of one byte-array member then
// going to a sink as they are read instead of into the record.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/channel/body.hpp"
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

// A byte-array member whose bytes go to a sink while the record is read.
struct StreamedMember {
  std::string_view key;  // "data"
  // Called when an array of the member begins, with the members read so far (the path usually
  // comes first: the sink may then be a temporary file in the target's folder). Called again for
  // every array of a repeated key; the sink is then begun again.
  std::function<ByteSink&(const Args& so_far)> sink;
};

class Args {
 public:
  // Reads the request's payload: from req.stream if it is set, else from req.body (as one piece;
  // the two are one reader and answer alike for every way a body is cut). A body that is not JSON
  // is an error; an empty body reads as no arguments at all (every key missing); a body that
  // cannot be read is the read's error; a raw bytes payload is not read. The body is held one
  // piece at a time, with the text of the member being read when it is not a byte array.
  //
  // With `streamed`, an array under its key is read as bytes straight into the sink; only how
  // many, or why they are not bytes, stays in the record (streamed_bytes). A value of that key
  // that is not an array is read as any other member.
  static Result<Args> parse(const InvokeRequest& req, const StreamedMember* streamed = nullptr);

  bool raw() const { return raw_; }
  bool is_object() const { return object_; }
  bool has(std::string_view key) const;

  // The member as a JSON value, or nothing when absent or the payload is not a record. A streamed
  // array is not in the record: nothing (though has() is true).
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
  // For the streamed member: how many bytes went to the sink, or the argument error that bytes()
  // gives for that member (missing key, wrong type, "invalid value: integer `256`, expected u8",
  // raw body). When the sink has bytes of an array that turned out not to be bytes, or of an
  // earlier array of a repeated key, this is an error and the sink's bytes are not the member.
  Result<uint64_t> streamed_bytes(std::string_view command, std::string_view key) const;

 private:
  friend class RecordReader;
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
  // Streamed arrays: how many bytes went to the sink, or why they are not bytes.
  struct Streamed {
    bool bytes = true;
    uint64_t count = 0;
    std::string reason;
  };
  std::map<std::string, Streamed, std::less<>> streamed_;
};

// The reading of one value as u8 / u32 with the JSON reader's wording for values out of range.
Result<uint32_t> json_to_u32(const nlohmann::json& v);

}  // namespace vorlix
