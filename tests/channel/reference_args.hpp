#pragma once
// The argument record reader and the byte-array scanner as they were when a body was only ever
// read whole (one text, scanned in place). The reader of bodies in pieces must answer exactly as
// they do, for every body and every way of cutting it: the tests, the fuzzer and the channel
// benchmark compare the two. Test tree only; the program never links it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/channel/args.hpp"

namespace reference {

vorlix::ByteArrayScan scan_byte_array(std::string_view text, size_t pos, std::vector<uint8_t>& out);

class Args {
 public:
  static vorlix::Result<Args> parse(const vorlix::InvokeRequest& req);

  bool raw() const { return raw_; }
  bool is_object() const { return object_; }
  bool has(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;
  std::optional<std::vector<uint8_t>> take_bytes(std::string_view key);
  vorlix::Result<std::vector<uint8_t>> bytes(std::string_view command, std::string_view key);
  // Every member's name, to compare records member by member.
  std::vector<std::string> keys() const;

 private:
  bool raw_ = false;
  bool object_ = false;
  nlohmann::json members_ = nlohmann::json::object();
  std::map<std::string, std::vector<uint8_t>, std::less<>> byte_members_;
  struct OtherArray {
    std::string reason;
    std::string text;
  };
  std::map<std::string, OtherArray, std::less<>> other_arrays_;
  mutable std::map<std::string, nlohmann::json, std::less<>> byte_json_;
};

}  // namespace reference
