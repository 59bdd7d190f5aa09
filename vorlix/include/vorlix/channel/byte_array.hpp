#pragma once
// File bytes travel as JSON arrays of numbers, in both directions. They get their own printer and
// scanner, so a 10 MB file never becomes ten million JSON values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/app/result.hpp"

namespace vorlix {

// The values of bytes as text, each followed by a comma ("0,17,255,"), written at `out`, which
// has room for 4 bytes per value (each is copied 4 bytes at a time, the last one included);
// answers the end of the text. For printing an array whose bytes come in pieces.
char* print_byte_values(char* out, const uint8_t* data, size_t size);
// As many of the values as fit into [out, end) with that room to spare for each copy, printed
// the same way; answers how many were printed and moves `out` past their text.
size_t print_byte_values_until(char*& out, const char* end, const uint8_t* data, size_t size);
// The length of that text.
uint64_t byte_values_text_size(const uint8_t* data, size_t size);

// Appends "[b0,b1,...]" to out.
void append_byte_array(std::string& out, const uint8_t* data, size_t size);
std::string encode_byte_array(const uint8_t* data, size_t size);

// A JSON value read as a byte; when it is not one, why not in the JSON reader's words
// ("invalid value: integer `256`, expected u8").
Result<uint8_t> json_to_u8(const nlohmann::json& value);

// What the byte-array scanner found at text[pos].
struct ByteArrayScan {
  enum Kind {
    Bytes,      // an array of bytes, now in the output
    NotBytes,   // a valid JSON array, but some value in it is not a byte
    Malformed,  // not valid JSON (or no array at all)
  } kind = Malformed;
  size_t end = 0;      // Bytes, NotBytes: the position after the array's "]"
  std::string reason;  // NotBytes: why the first value that is not a byte is not one (json_to_u8)
};

// Scans the JSON array at text[pos] == '[' as bytes, in one pass whatever its layout (blanks
// anywhere JSON allows them) and without building JSON values. A value that is not a byte gives
// the reason at once; the rest of the array is then only checked to be valid JSON. (The same
// scanner reads the arrays of bodies that arrive in pieces: core/channel/json_text.hpp.)
ByteArrayScan scan_byte_array(std::string_view text, size_t pos, std::vector<uint8_t>& out);

}  // namespace vorlix
