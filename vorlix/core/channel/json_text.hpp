#pragma once
// The few JSON reading steps that the argument record and the byte-array scanner share: they only
// find where a value ends; the generic reader validates it.
#include <cstddef>
#include <string_view>

namespace vorlix::json_text {

// Deeper records are refused: copying and writing JSON values recurses once per level.
constexpr int kMaxDepth = 256;

bool is_ws(char c);
size_t skip_ws(std::string_view t, size_t i);
// Position after the string that starts at t[i] == '"', or npos.
size_t skip_string(std::string_view t, size_t i);
// Position after the JSON value that starts at t[i], or npos.
size_t skip_value(std::string_view t, size_t i);

}  // namespace vorlix::json_text
