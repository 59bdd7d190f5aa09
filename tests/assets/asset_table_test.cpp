// The packed table as the packer writes it: exact bytes, stream settings, perfect-hash lookup.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fixture/noindex_assets.hpp"
#include "fixture/site_assets.hpp"
#include "vorlix/assets/assets.hpp"

namespace fs = std::filesystem;

namespace {

// Every file of a fixture folder by its asset key.
std::map<std::string, std::string> fixture_files(const std::string& folder) {
  std::map<std::string, std::string> out;
  const fs::path dir = fs::path(ASSET_FIXTURES) / folder;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out["/" + e.path().lexically_relative(dir).generic_string()] = ss.str();
  }
  return out;
}

// The window size a brotli stream declares in its first bits (RFC 7932, 9.1).
int window_bits(std::string_view stream) {
  const auto b = static_cast<unsigned char>(stream.at(0));
  if ((b & 1) == 0) return 16;
  if (int n = (b >> 1) & 7) return 17 + n;
  const int m = (b >> 4) & 7;
  return m == 0 ? 17 : 8 + m;
}

TEST(AssetTable, HoldsEveryFileOfTheFolderWithItsExactBytes) {
  const auto files = fixture_files("site");
  const auto table = fixture::site_assets();

  std::vector<std::string_view> expected_keys;
  expected_keys.reserve(files.size());
  for (const auto& [key, bytes] : files) expected_keys.push_back(key);
  EXPECT_EQ(table->keys(), expected_keys);  // byte order, nothing more, nothing less

  for (const auto& [key, bytes] : files) {
    std::optional<std::string> got = table->get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
}

TEST(AssetTable, StoresOneBrotliStreamPerFileWithA22BitWindowEvenWhenLonger) {
  const auto files = fixture_files("site");
  const vorlix::AssetTableData& data = fixture::site_assets_table();
  size_t entries = 0;
  for (const vorlix::AssetEntry& e : data.slots) {
    if (e.key.empty()) continue;
    ++entries;
    EXPECT_EQ(window_bits(e.stream), 22) << e.key;
    EXPECT_EQ(vorlix::decode_asset_stream(e.stream), files.at(std::string(e.key))) << e.key;
  }
  EXPECT_EQ(entries, files.size());

  // Random bytes do not compress: the stream is longer than the file and is kept anyway.
  const vorlix::AssetTable table(data);
  const vorlix::AssetEntry* noise = table.find("/noise.bin");
  ASSERT_NE(noise, nullptr);
  EXPECT_GT(noise->stream.size(), files.at("/noise.bin").size());
  // The script compresses well, so decoding grows the output past its stored length and past
  // one working buffer.
  const vorlix::AssetEntry* script = table.find("/assets/index-abcdefgh.js");
  ASSERT_NE(script, nullptr);
  EXPECT_LT(script->stream.size() * 4, files.at("/assets/index-abcdefgh.js").size());
  EXPECT_GT(files.at("/assets/index-abcdefgh.js").size(), 4096u * 4);
}

TEST(AssetTable, PerfectHashFindsEveryKeyAndNoNearMiss) {
  const vorlix::AssetTable table(fixture::site_assets_table());
  for (std::string_view key : table.keys()) {
    const vorlix::AssetEntry* e = table.find(key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->key, key);

    // One byte changed anywhere, one byte missing or one more: never found.
    for (size_t i = 0; i < key.size(); ++i) {
      for (char delta : {'\x01', '\x20'}) {
        std::string near(key);
        near[i] = static_cast<char>(near[i] ^ delta);
        EXPECT_EQ(table.find(near), nullptr) << near;
        EXPECT_FALSE(table.get(near)) << near;
      }
    }
    EXPECT_EQ(table.find(key.substr(0, key.size() - 1)), nullptr);
    EXPECT_EQ(table.find(std::string(key) + "x"), nullptr);
  }
  EXPECT_EQ(table.find(""), nullptr);
  EXPECT_EQ(table.find("/"), nullptr);
}

TEST(AssetTable, ASingleEntryTableAndAnEmptyTable) {
  const auto table = fixture::noindex_assets();
  EXPECT_EQ(table->keys(), std::vector<std::string_view>{"/readme.txt"});
  EXPECT_EQ(table->get("/readme.txt"), "no start page here\n");
  EXPECT_FALSE(table->get("/index.html"));
  EXPECT_TRUE(table->digests("/readme.txt").empty());

  const vorlix::AssetTable empty(vorlix::AssetTableData{});
  EXPECT_TRUE(empty.keys().empty());
  EXPECT_FALSE(empty.get("/index.html"));
}

TEST(AssetStream, CorruptTruncatedOrPaddedStreamsDoNotDecode) {
  const vorlix::AssetTable table(fixture::site_assets_table());
  const std::string good(table.find("/assets/index-abcdefgh.js")->stream);
  ASSERT_TRUE(vorlix::decode_asset_stream(good));

  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0xff);
  const std::string cases[] = {
      "",                               // nothing at all
      good.substr(0, good.size() - 1),  // cut short by one byte
      good.substr(0, good.size() / 2),  // cut in the middle
      good + std::string(1, '\0'),      // a stray byte after the stream
      good + good,                      // two streams
      "not brotli at all",
  };
  for (const std::string& s : cases) EXPECT_FALSE(vorlix::decode_asset_stream(s)) << s.size();
  // A flipped byte either breaks the stream or changes its contents; it never passes unnoticed
  // as the original.
  EXPECT_NE(vorlix::decode_asset_stream(flipped),
            std::optional<std::string>(*vorlix::decode_asset_stream(good)));
}

}  // namespace
