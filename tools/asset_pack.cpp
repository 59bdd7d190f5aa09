// The asset packer: compresses every file of a directory with brotli and writes the asset table
// as C++ (one stream per file, keyed by "/" + its path, in perfect-hash slots).
//
//   rivello_pack --dir DIR --out FILE.cpp --function NS::NAME --include HEADER [--depfile FILE]
//
// The generated file defines NS::NAME() (the asset set) and NS::NAME_table() (the raw table)
// as declared in HEADER.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "asset_layout.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Asset {
  std::string key;
  fs::path file;
  std::string plain;
  std::string stream;
  std::string error;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "rivello_pack: " << message << "\n";
  std::exit(1);
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

// One complete stream at the fixed settings, kept even when it is longer than the input.
std::optional<std::string> compress(const std::string& plain) {
  std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> s(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!s) return std::nullopt;
  BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_QUALITY, kQuality);
  BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<uint32_t>(std::min<size_t>(plain.size(), 1u << 30)));
  std::string out;
  size_t avail_in = plain.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(plain.data());
  uint8_t buf[1 << 16];
  while (!BrotliEncoderIsFinished(s.get())) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    if (!BrotliEncoderCompressStream(s.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                     &next_out, nullptr))
      return std::nullopt;
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  return out;
}

// The window size a stream declares in its first bits, or 0 when the header is not a plain one.
int declared_window_bits(const std::string& stream) {
  if (stream.empty()) return 0;
  const auto b = static_cast<unsigned char>(stream[0]);
  if ((b & 1) == 0) return 16;
  const int n = (b >> 1) & 7;
  if (n != 0) return 17 + n;
  const int m = (b >> 4) & 7;
  if (m == 0) return 17;
  if (m == 1) return 0;  // large-window streams are not plain brotli
  return 8 + m;
}

bool round_trips(const std::string& stream, const std::string& plain) {
  // One byte more than the plain length, so a stream that decodes to too much is caught.
  std::string back(plain.size() + 1, '\0');
  size_t size = back.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &size,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return size == plain.size() && std::memcmp(back.data(), plain.data(), size) == 0;
}

void pack_one(Asset& a) {
  std::optional<std::string> plain = read_file(a.file);
  if (!plain) {
    a.error = "cannot read " + a.file.string();
    return;
  }
  a.plain = std::move(*plain);
  std::optional<std::string> stream = compress(a.plain);
  if (!stream) {
    a.error = "brotli could not compress " + a.file.string();
    return;
  }
  a.stream = std::move(*stream);
  if (declared_window_bits(a.stream) != kWindowBits) {
    a.error = "stream of " + a.key + " does not declare a 22-bit window";
    return;
  }
  if (!round_trips(a.stream, a.plain)) a.error = "stream of " + a.key + " does not decode back";
}

// A C++ string literal of arbitrary bytes; long ones continue as adjacent literals on new
// lines.
std::string literal(const std::string& bytes, size_t line = std::string::npos) {
  std::string out = "\"";
  size_t col = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (col >= line) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += ch;
      col += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      col += 4;
    }
  }
  return out + "\"";
}

// Text safe inside a line comment.
std::string comment(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    out += (c >= 0x20 && c < 0x7f && c != '\\') ? ch : '?';
  }
  return out;
}

std::vector<std::string> split_function(const std::string& qualified) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = qualified.find("::", start);
    parts.push_back(qualified.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  for (const std::string& p : parts) {
    const bool ok = !p.empty() && !std::isdigit(static_cast<unsigned char>(p[0])) &&
                    std::all_of(p.begin(), p.end(), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                    });
    if (!ok) fail("not a C++ function name: " + qualified);
  }
  return parts;
}

std::string generate(const std::vector<Asset>& assets, const vorlix::asset_hash::Layout& layout,
                     const std::string& function, const std::string& include, const fs::path& dir) {
  const std::vector<std::string> parts = split_function(function);
  const std::string& name = parts.back();
  std::ostringstream out;
  out << "// Generated by the asset packer from " << comment(dir.generic_string()) << "; do not edit.\n"
      << "#include \"" << include << "\"\n\n"
      << "#include <cstdint>\n#include <memory>\n#include <string_view>\n\n"
      << "namespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "// " << comment(assets[i].key) << ": " << assets[i].plain.size() << " bytes, stored "
        << assets[i].stream.size() << "\n"
        << "constexpr char kStream" << i << "[] =\n    " << literal(assets[i].stream, 100) << ";\n\n";
  }
  if (assets.empty()) {
    out << "constexpr vorlix::AssetTableData kTable{};\n\n";
  } else {
    out << "constexpr uint32_t kDisplacements[] = {";
    for (size_t i = 0; i < layout.displacements.size(); ++i)
      out << (i ? ", " : "") << layout.displacements[i] << "u";
    out << "};\n\nconstexpr vorlix::AssetEntry kSlots[] = {\n";
    for (int idx : layout.slots) {
      if (idx < 0) {
        out << "    {},\n";
        continue;
      }
      const Asset& a = assets[static_cast<size_t>(idx)];
      out << "    {std::string_view(" << literal(a.key) << ", " << a.key.size() << "),\n"
          << "     std::string_view(kStream" << idx << ", " << a.stream.size() << ")},\n";
    }
    out << "};\n\nconstexpr vorlix::AssetTableData kTable{" << layout.seed
        << "ull, kDisplacements, kSlots};\n\n";
  }
  out << "}  // namespace\n\n";
  for (size_t i = 0; i + 1 < parts.size(); ++i) out << "namespace " << parts[i] << " {\n";
  out << "\nconst vorlix::AssetTableData& " << name << "_table() { return kTable; }\n\n"
      << "std::unique_ptr<vorlix::AssetProvider> " << name << "() {\n"
      << "  return std::make_unique<vorlix::AssetTable>(kTable);\n}\n\n";
  for (size_t i = parts.size() - 1; i-- > 0;) out << "}  // namespace " << parts[i] << "\n";
  return std::move(out).str();
}

std::string depfile_path(const fs::path& p) {
  std::string out;
  for (char c : p.generic_string()) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

// Written beside the target and renamed over it, so a failed run leaves no half-written file.
void write_atomically(const fs::path& target, const std::string& text) {
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      fail("cannot write " + tmp.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) fail("cannot write " + target.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir_arg, out_arg, function, include, depfile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--dir")
      dir_arg = value();
    else if (a == "--out")
      out_arg = value();
    else if (a == "--function")
      function = value();
    else if (a == "--include")
      include = value();
    else if (a == "--depfile")
      depfile = value();
    else
      fail("unknown argument " + a);
  }
  if (dir_arg.empty() || out_arg.empty() || function.empty() || include.empty())
    fail(
        "usage: rivello_pack --dir DIR --out FILE.cpp --function NS::NAME --include HEADER "
        "[--depfile FILE]");
  split_function(function);

  const fs::path dir(dir_arg);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) fail("not a directory: " + dir_arg);

  std::vector<Asset> assets;
  std::vector<fs::path> folders{dir};
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      folders.push_back(it->path());
      continue;
    }
    if (!it->is_regular_file(ec)) fail("not a regular file: " + it->path().string());
    Asset a;
    a.file = it->path();
    a.key = "/" + it->path().lexically_relative(dir).generic_string();
    assets.push_back(std::move(a));
  }
  if (ec) fail("cannot list " + dir_arg + ": " + ec.message());
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::atomic<size_t> next{0};
  const unsigned workers = std::max(
      1u, std::min<unsigned>(std::thread::hardware_concurrency(), static_cast<unsigned>(assets.size())));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < assets.size();) pack_one(assets[i]);
    });
  for (std::thread& t : pool) t.join();
  for (const Asset& a : assets)
    if (!a.error.empty()) fail(a.error);

  vorlix::asset_hash::Layout layout;
  if (!assets.empty()) {
    std::vector<std::string_view> keys;
    keys.reserve(assets.size());
    for (const Asset& a : assets) keys.push_back(a.key);
    std::optional<vorlix::asset_hash::Layout> found = vorlix::asset_hash::find_layout(keys);
    if (!found) fail("no perfect hash found for the keys of " + dir_arg);
    layout = std::move(*found);
    // Checked the way the lookup will use it.
    for (size_t i = 0; i < keys.size(); ++i)
      if (layout.slots[vorlix::asset_hash::slot_of(layout, keys[i])] != static_cast<int>(i))
        fail("perfect hash misplaces " + assets[i].key);
  }

  write_atomically(out_arg, generate(assets, layout, function, include, dir));
  if (!depfile.empty()) {
    std::string dep = depfile_path(fs::absolute(out_arg)) + ":";
    for (const fs::path& f : folders) dep += " \\\n  " + depfile_path(fs::absolute(f));
    for (const Asset& a : assets) dep += " \\\n  " + depfile_path(fs::absolute(a.file));
    write_atomically(depfile, dep + "\n");
  }

  size_t plain = 0, stored = 0;
  for (const Asset& a : assets) {
    plain += a.plain.size();
    stored += a.stream.size();
  }
  std::cout << "rivello_pack: " << assets.size() << " assets, " << plain << " bytes, stored " << stored
            << "\n";
  return 0;
}
