#include "vorlix/channel/args.hpp"

#include "json_text.hpp"

namespace vorlix {

using json_text::kMaxDepth;
using json_text::skip_string;
using json_text::skip_value;
using json_text::skip_ws;

// --- the argument error -------------------------------------------------------------------------

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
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

namespace {

// Whether the text nests arrays and objects deeper than kMaxDepth (strings skipped).
bool too_deep(std::string_view t) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Args> Args::parse(const InvokeRequest& req, const StreamedMember* streamed) {
  // For now the body is read whole and a streamed member handed to its sink afterwards.
  if (req.stream) {
    Result<std::string> body = read_whole(*req.stream);
    if (!body) return body.error();
    InvokeRequest whole = req;
    whole.stream = nullptr;
    whole.body = std::move(*body);
    return parse(whole, streamed);
  }
  auto parsed = parse_text(req);
  if (!parsed || !streamed) return parsed;
  Args& a = parsed.value();
  if (auto b = a.byte_members_.find(streamed->key); b != a.byte_members_.end()) {
    std::vector<uint8_t> bytes = std::move(b->second);
    a.byte_members_.erase(b);
    ByteSink& sink = streamed->sink(a);
    sink.begin();
    sink.write(bytes.data(), bytes.size());
    a.streamed_[std::string(streamed->key)] = bytes.size();
  }
  return parsed;
}

Result<uint64_t> Args::streamed_bytes(std::string_view command, std::string_view key) const {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  if (auto s = streamed_.find(key); s != streamed_.end()) return s->second;
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return make_error(arg_error(command, key, o->second.reason));
  const nlohmann::json* v = find(key);
  if (!v) return make_error(arg_error(command, key, missing_key_reason(command, key)));
  if (!v->is_array()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a sequence")));
  for (const auto& e : *v)
    if (auto byte = json_to_u8(e); !byte) return make_error(arg_error(command, key, byte.error().message));
  return make_error(arg_error(command, key, "the bytes were not streamed"));
}

Result<Args> Args::parse_text(const InvokeRequest& req) {
  Args a;
  if (req.raw) {
    a.raw_ = true;
    return a;
  }
  std::string_view t = req.body;
  size_t i = skip_ws(t, 0);
  if (i == t.size()) return a;  // no body: no arguments

  // Once the record is known not to be JSON, there is no need to read it all again to say so.
  auto invalid = [&]() -> Result<Args> {
    if (too_deep(t)) return make_error("the arguments of the request are nested too deeply");
    return make_error("the arguments of the request are not valid JSON");
  };
  auto generic = [&]() -> Result<Args> {
    // The generic reader would take a NUL byte for the end of the text; JSON has none.
    if (t.find('\0') != std::string_view::npos) return invalid();
    Args g;
    if (too_deep(t)) return make_error("the arguments of the request are nested too deeply");
    nlohmann::json v = nlohmann::json::parse(t, nullptr, false);
    if (v.is_discarded()) return make_error("the arguments of the request are not valid JSON");
    if (v.is_object()) {
      g.object_ = true;
      g.members_ = std::move(v);
    }
    return g;
  };

  if (t[i] != '{') return generic();
  a.object_ = true;
  i = skip_ws(t, i + 1);
  if (i < t.size() && t[i] == '}') {
    if (skip_ws(t, i + 1) != t.size()) return invalid();
    return a;
  }
  for (;;) {
    if (i >= t.size() || t[i] != '"') return invalid();
    size_t key_end = skip_string(t, i);
    if (key_end == std::string_view::npos) return invalid();
    std::string key;
    std::string_view raw_key = t.substr(i + 1, key_end - i - 2);
    bool plain_key = true;
    for (unsigned char c : raw_key) plain_key = plain_key && c >= 0x20 && c < 0x80 && c != '\\';
    if (plain_key) {
      key.assign(raw_key);
    } else {
      nlohmann::json k = nlohmann::json::parse(t.substr(i, key_end - i), nullptr, false);
      if (!k.is_string()) return invalid();
      key = k.get<std::string>();
    }
    i = skip_ws(t, key_end);
    if (i >= t.size() || t[i] != ':') return invalid();
    i = skip_ws(t, i + 1);
    if (i >= t.size()) return invalid();
    // The last of several members of one name wins.
    a.members_.erase(key);
    a.byte_members_.erase(key);
    a.other_arrays_.erase(key);
    a.byte_json_.erase(key);
    if (t[i] == '[') {
      // Arrays are read without building JSON values: they may be a file's bytes.
      std::vector<uint8_t> bytes;
      ByteArrayScan scan = scan_byte_array(t, i, bytes);
      if (scan.kind == ByteArrayScan::Malformed) return invalid();
      if (scan.kind == ByteArrayScan::Bytes)
        a.byte_members_[key] = std::move(bytes);
      else
        a.other_arrays_[key] = {std::move(scan.reason), std::string(t.substr(i, scan.end - i))};
      i = scan.end;
    } else {
      size_t end = skip_value(t, i);
      if (end == std::string_view::npos) return invalid();
      nlohmann::json v = nlohmann::json::parse(t.substr(i, end - i), nullptr, false);
      if (v.is_discarded()) return invalid();
      a.members_[key] = std::move(v);
      i = end;
    }
    i = skip_ws(t, i);
    if (i >= t.size()) return invalid();
    if (t[i] == ',') {
      i = skip_ws(t, i + 1);
      continue;
    }
    if (t[i] == '}') {
      if (skip_ws(t, i + 1) != t.size()) return invalid();
      break;
    }
    return invalid();
  }
  return a;
}

bool Args::has(std::string_view key) const {
  return object_ && (members_.contains(key) || byte_members_.count(key) || other_arrays_.count(key));
}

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

std::optional<std::vector<uint8_t>> Args::take_bytes(std::string_view key) {
  auto b = byte_members_.find(key);
  if (b == byte_members_.end()) return std::nullopt;
  std::vector<uint8_t> out = std::move(b->second);
  byte_members_.erase(b);
  byte_json_.erase(std::string(key));
  return out;
}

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
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return make_error(arg_error(command, key, invalid_type_reason(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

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

Result<std::vector<uint8_t>> Args::bytes(std::string_view command, std::string_view key) {
  if (raw_) return make_error(arg_error(command, key, raw_bytes_reason(command, key)));
  if (auto fast = take_bytes(key)) return std::move(*fast);
  if (auto o = other_arrays_.find(key); o != other_arrays_.end())
    return make_error(arg_error(command, key, o->second.reason));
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

InvokeReply InvokeReply::refuse(const std::string& text) {
  return {400, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, 0};
}

InvokeReply InvokeReply::refuse(const Error& error) { return refuse(describe(error)); }

}  // namespace vorlix
