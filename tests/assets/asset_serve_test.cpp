// Serving the application scheme: request address to asset key, the fallback chain, the content
// type and the failure answer, against tables packed from the fixture folders.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/noindex_assets.hpp"
#include "fixture/site_assets.hpp"
#include "vorlix/assets/assets.hpp"
#include "text/text.hpp"

namespace {

using namespace std::string_literals;

std::string fixture(const std::string& key) {
  std::ifstream in(std::string(ASSET_FIXTURES) + "/site" + key, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void expect_headers(const vorlix::HttpResponse& r, const std::string& type, const std::string& what) {
  ASSERT_EQ(r.headers.size(), 2u) << what;  // no Content-Security-Policy or anything else
  ASSERT_NE(r.header("Content-Type"), nullptr) << what;
  EXPECT_EQ(*r.header("Content-Type"), type) << what;
  ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr) << what;
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "vorlix://localhost") << what;
}

struct ServeCase {
  std::string uri;
  std::string served;  // key of the fixture file whose bytes answer
  std::string type;
};

TEST(ServeAsset, RequestAddressesToEntriesAndTypes) {
  const auto assets = fixture::site_assets();
  const std::string js = "/assets/index-abcdefgh.js";
  const std::vector<ServeCase> cases = {
      // the root, with and without its slash, and with query or fragment
      {"vorlix://localhost", "/index.html", "text/html"},
      {"vorlix://localhost/", "/index.html", "text/html"},
      {"vorlix://localhost/?a=1#top", "/index.html", "text/html"},
      {"vorlix://localhost/index.html", "/index.html", "text/html"},
      // query and fragment cut at whichever comes first
      {"vorlix://localhost/assets/index-abcdefgh.js?x=1#y", js, "text/javascript"},
      {"vorlix://localhost/assets/index-abcdefgh.js#y?x=1", js, "text/javascript"},
      // one trailing slash dropped; a second one only vanishes as an empty component, and the
      // type then comes from a path whose extension is "js/"
      {"vorlix://localhost/assets/index-abcdefgh.js/", js, "text/javascript"},
      {"vorlix://localhost/assets/index-abcdefgh.js//", js, "text/html"},
      // percent-decoding comes before the key is formed; both slashes separate
      {"vorlix://localhost/assets%2Findex-abcdefgh.js", js, "text/javascript"},
      {"vorlix://localhost/assets%5cindex-abcdefgh.js", js, "text/javascript"},
      {"vorlix://localhost/assets\\index-abcdefgh.js", js, "text/javascript"},
      {"vorlix://localhost/%61ssets/index-abcdefgh.js", js, "text/javascript"},
      {"vorlix://localhost/./assets//./index-abcdefgh.js", js, "text/javascript"},
      // keys are case-sensitive: the start page answers, recognised as HTML by its bytes
      {"vorlix://localhost/ASSETS/index-abcdefgh.js", "/index.html", "text/html"},
      // ".." is kept as a component, so it never climbs to another entry
      {"vorlix://localhost/assets/../logo.png", "/index.html", "text/html"},
      {"vorlix://localhost/assets/%2e%2e/logo.png", "/index.html", "text/html"},
      // a path ending in ".svg" is never sniffed, even when the start page answers
      {"vorlix://localhost/missing.svg", "/index.html", "image/svg+xml"},
      {"vorlix://localhost/icon.svg", "/icon.svg", "image/svg+xml"},
      // the second and third steps of the chain
      {"vorlix://localhost/index", "/index.html", "text/html"},
      {"vorlix://localhost/docs", "/docs/index.html", "text/html"},
      {"vorlix://localhost/docs/", "/docs/index.html", "text/html"},
      // signatures and the extension map
      {"vorlix://localhost/logo.png", "/logo.png", "image/png"},
      {"vorlix://localhost/assets/codec-1a2b3c4d.wasm", "/assets/codec-1a2b3c4d.wasm", "application/wasm"},
      {"vorlix://localhost/assets/index-Xy_9-0ab.css", "/assets/index-Xy_9-0ab.css", "text/css"},
      {"vorlix://localhost/noise.bin", "/noise.bin", "application/octet-stream"},
      // what the web view sends for a name with spaces and non-ASCII letters
      {"vorlix://localhost/notes/a%20b%20%C3%BC.txt", "/notes/a b \xC3\xBC.txt", "text/plain"},
      {"vorlix://localhost/assets/codec-1a2b3c4d.wasm.map", "/index.html", "text/html"},
      // a lone "%" stays as it is
      {"vorlix://localhost/logo.png%", "/index.html", "text/html"},
      // addresses outside the application origin have an empty path
      {"http://localhost/logo.png", "/index.html", "text/html"},
      {"VORLIX://localhost/logo.png", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const ServeCase& c : cases) {
    const vorlix::HttpResponse r = vorlix::serve_asset(*assets, c.uri);
    EXPECT_EQ(r.status, 200) << c.uri;
    expect_headers(r, c.type, c.uri);
    EXPECT_EQ(r.body, fixture(c.served)) << c.uri;
  }
}

TEST(ServeAsset, OnlyHtmlAnswersAreReadAsUtf8) {
  const auto assets = fixture::site_assets();
  // Invalid sequences of a page become U+FFFD; other bytes pass untouched.
  const vorlix::HttpResponse page = vorlix::serve_asset(*assets, "vorlix://localhost/latin1");
  EXPECT_EQ(page.status, 200);
  expect_headers(page, "text/html", "latin1");
  EXPECT_EQ(page.body, "<p>caf\xEF\xBF\xBD \xEF\xBF\xBD ok</p>\n");

  const vorlix::HttpResponse noise = vorlix::serve_asset(*assets, "vorlix://localhost/noise.bin");
  EXPECT_EQ(noise.body, fixture("/noise.bin"));
  EXPECT_NE(vorlix::text::utf8_lossy(noise.body), noise.body);  // the fixture is not valid UTF-8
}

// The fixture table with some streams replaced, in the same slots.
class DamagedTable {
 public:
  DamagedTable(const vorlix::AssetTableData& data,
               const std::vector<std::pair<std::string_view, std::string_view>>& streams)
      : slots_(data.slots.begin(), data.slots.end()) {
    for (const auto& [key, stream] : streams) {
      auto it = std::find_if(slots_.begin(), slots_.end(),
                             [&](const vorlix::AssetEntry& e) { return e.key == key; });
      EXPECT_NE(it, slots_.end()) << key;
      if (it != slots_.end()) it->stream = stream;
    }
    table_ =
        std::make_unique<vorlix::AssetTable>(vorlix::AssetTableData{data.seed, data.displacements, slots_});
  }
  const vorlix::AssetProvider& assets() const { return *table_; }

 private:
  std::vector<vorlix::AssetEntry> slots_;
  std::unique_ptr<vorlix::AssetTable> table_;
};

TEST(ServeAsset, ACorruptStreamCountsAsMissing) {
  const vorlix::AssetTableData& data = fixture::site_assets_table();
  const std::string_view js_stream = vorlix::AssetTable(data).find("/assets/index-abcdefgh.js")->stream;
  const std::string_view truncated = js_stream.substr(0, js_stream.size() / 2);

  const DamagedTable damaged(
      data, {{"/assets/index-abcdefgh.js", truncated}, {"/docs/index.html", "\xff\xff\xff\xff garbage"}});
  EXPECT_FALSE(damaged.assets().get("/assets/index-abcdefgh.js"));

  const vorlix::HttpResponse js =
      vorlix::serve_asset(damaged.assets(), "vorlix://localhost/assets/index-abcdefgh.js");
  EXPECT_EQ(js.status, 200);
  expect_headers(js, "text/html", "corrupt script");
  EXPECT_EQ(js.body, fixture("/index.html"));

  // "/docs" skips its broken "/docs/index.html" and goes on to the start page.
  const vorlix::HttpResponse docs = vorlix::serve_asset(damaged.assets(), "vorlix://localhost/docs");
  EXPECT_EQ(docs.status, 200);
  EXPECT_EQ(docs.body, fixture("/index.html"));

  // With the start page itself broken, the chain runs out.
  const DamagedTable no_start(data, {{"/index.html", truncated}});
  const vorlix::HttpResponse root = vorlix::serve_asset(no_start.assets(), "vorlix://localhost/");
  EXPECT_EQ(root.status, 400);
  expect_headers(root, "text/plain", "corrupt start page");
  EXPECT_EQ(root.body, "asset not found: index.html");
  EXPECT_EQ(vorlix::serve_asset(no_start.assets(), "vorlix://localhost/docs").body,
            fixture("/docs/index.html"));
}

TEST(ServeAsset, WithoutAStartPageTheChainEndsInA400) {
  const auto assets = fixture::noindex_assets();
  const struct {
    std::string uri, body;
  } cases[] = {
      {"vorlix://localhost/nothing/here?q=1", "asset not found: nothing/here"},
      {"vorlix://localhost/nothing/here/", "asset not found: nothing/here"},
      {"vorlix://localhost/", "asset not found: index.html"},
      {"vorlix://localhost", "asset not found: index.html"},
      {"elsewhere://localhost/readme.txt", "asset not found: index.html"},
      {"vorlix://localhost/readme", "asset not found: readme"},
      // the path as decoded, invalid UTF-8 replaced, before the key is formed
      {"vorlix://localhost/%FFx%2F.%5C..", "asset not found: \xEF\xBF\xBDx/.\\.."},
  };
  for (const auto& c : cases) {
    const vorlix::HttpResponse r = vorlix::serve_asset(*assets, c.uri);
    EXPECT_EQ(r.status, 400) << c.uri;
    expect_headers(r, "text/plain", c.uri);
    EXPECT_EQ(r.body, c.body) << c.uri;
  }
  const vorlix::HttpResponse found = vorlix::serve_asset(*assets, "vorlix://localhost/readme.txt");
  EXPECT_EQ(found.status, 200);
  expect_headers(found, "text/plain", "readme.txt");
  EXPECT_EQ(found.body, "no start page here\n");
}

TEST(ContentType, SignaturesBeforeExtensions) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const struct {
    std::string path, bytes, type;
  } cases[] = {
      {"a.txt", "\0asm\x01\0\0\0\x01\x04"s, "application/wasm"},
      {"a.txt", "\0asm\x02\0\0\0"s, "text/plain"},  // another version is not a module
      {"a.txt", "\0asm\x01\0\0"s, "text/plain"},    // cut short
      {"a.js", png, "image/png"},
      {"a.js", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"a.js", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"a.js", "GIF87a\x01\0\x01\0"s, "image/gif"},
      {"a.js", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"a.js", "RIFF\x24\0\0\0WAVEfmt "s, "text/javascript"},
      // ".svg" is never sniffed
      {"x.svg", png, "image/svg+xml"},
      {"x.svg", "<html>", "image/svg+xml"},
      // the extension map is exact lower case; anything else is "text/html"
      {"x.SVG", "<svg/>", "text/html"},
      {"x.JS", "let a", "text/html"},
      {"README", "hello", "text/html"},
      {"a.b/c", "hello", "text/html"},
      {"dir.js/", "hello", "text/html"},
      {"x.js", "", "text/javascript"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorlix::asset_content_type(c.path, c.bytes), c.type) << c.path << " " << c.bytes;

  const std::pair<std::string, std::string> map[] = {{"bin", "application/octet-stream"},
                                                     {"css", "text/css"},
                                                     {"less", "text/css"},
                                                     {"sass", "text/css"},
                                                     {"styl", "text/css"},
                                                     {"csv", "text/csv"},
                                                     {"html", "text/html"},
                                                     {"ico", "image/vnd.microsoft.icon"},
                                                     {"js", "text/javascript"},
                                                     {"mjs", "text/javascript"},
                                                     {"json", "application/json"},
                                                     {"jsonld", "application/ld+json"},
                                                     {"mp4", "video/mp4"},
                                                     {"rtf", "application/rtf"},
                                                     {"svg", "image/svg+xml"},
                                                     {"txt", "text/plain"},
                                                     {"wasm", "text/html"},
                                                     {"png", "text/html"},
                                                     {"htm", "text/html"}};
  for (const auto& [ext, type] : map)
    EXPECT_EQ(vorlix::asset_content_type("dir.v2/file." + ext, "plain words"), type) << ext;
}

TEST(ContentType, HtmlPatterns) {
  const char* openings[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string o : openings) {
    std::string mixed = o;
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::tolower(mixed[i]));
    for (const std::string& form : {o, mixed}) {
      EXPECT_EQ(vorlix::asset_content_type("x.js", form + ">"), "text/html") << form;
      EXPECT_EQ(vorlix::asset_content_type("x.js", " \t\r\n\f" + form + " x"), "text/html") << form;
      // the opening must be followed by a space or ">"
      EXPECT_EQ(vorlix::asset_content_type("x.js", form + "x>"), "text/javascript") << form;
      EXPECT_EQ(vorlix::asset_content_type("x.js", form + "\n"), "text/javascript") << form;
      EXPECT_EQ(vorlix::asset_content_type("x.js", form), "text/javascript") << form;
    }
  }
  const struct {
    std::string bytes, type;
  } cases[] = {
      {"<!doctype html>\n<html>", "text/html"},
      {"<pre>", "text/javascript"},
      {"<!---->", "text/javascript"},
      {"\v<html>", "text/javascript"},  // vertical tab is not leading white space
      {"x<html>", "text/javascript"},
      {std::string(1400, ' ') + "<html>", "text/html"},
      {std::string(1445, ' ') + "<html>", "text/javascript"},  // past the resource header
  };
  for (const auto& c : cases) EXPECT_EQ(vorlix::asset_content_type("x.js", c.bytes), c.type) << c.bytes;
}

TEST(AssetKey, Forming) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"index.html", "/index.html"},
      {"a/b.js", "/a/b.js"},
      {"a\\b.js", "/a/b.js"},
      {"a//b/", "/a/b"},
      {"./a/./b/.", "/a/b"},
      {"../a/..", "/../a/.."},
      {"...", "/..."},
      {"/", "/"},
      {"A/B", "/A/B"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(vorlix::form_asset_key(path), key) << path;
}

}  // namespace
