// The asset set the program carries: every file of the page build, served with the types the
// page relies on, and every address the start page names is in the table.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "rivello/embedded_assets.hpp"

namespace fs = std::filesystem;

namespace {

// Reads every regular file under the page build folder. Each key is the path relative to that
// folder, with forward slashes and a leading "/", so dist/assets/app.js becomes "/assets/app.js".
std::map<std::string, std::string> page_files() {
  std::map<std::string, std::string> out;
  const fs::path dir = RIVELLO_PAGE_DIST;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out["/" + e.path().lexically_relative(dir).generic_string()] = ss.str();
  }
  return out;
}

// Gives the expected Content-Type by suffix. A key that is only the suffix, such as ".js", gets no
// type, and an unknown suffix gives "", which the test then skips.
std::string type_for(const std::string& key) {
  const std::pair<std::string, std::string> types[] = {{".html", "text/html"}, {".js", "text/javascript"},
                                                       {".css", "text/css"},   {".wasm", "application/wasm"},
                                                       {".png", "image/png"},  {".svg", "image/svg+xml"}};
  for (const auto& [ext, type] : types)
    if (key.size() > ext.size() && key.compare(key.size() - ext.size(), ext.size(), ext) == 0) return type;
  return "";
}

TEST(EmbeddedAssets, CarryEveryFileOfThePageBuild) {
  const auto files = page_files();
  ASSERT_TRUE(files.count("/index.html"));
  const auto assets = rivello::embedded_assets();

  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const auto& [key, bytes] : files) keys.push_back(key);
  // std::map iterates in key order, so this also requires keys() to list the assets sorted, with
  // none extra and none missing.
  EXPECT_EQ(assets->keys(), keys);

  for (const auto& [key, bytes] : files) {
    EXPECT_EQ(assets->get(key), bytes) << key;
    const vorlix::HttpResponse r = vorlix::serve_asset(*assets, "vorlix://localhost" + key);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.body, bytes) << key;
    const std::string type = type_for(key);
    if (!type.empty()) {
      ASSERT_NE(r.header("Content-Type"), nullptr);
      EXPECT_EQ(*r.header("Content-Type"), type) << key;
    }
  }

  // "/" is not a file key; the root address must still fall back to the start page, served as
  // HTML.
  const vorlix::HttpResponse root = vorlix::serve_asset(*assets, "vorlix://localhost/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, files.at("/index.html"));
  EXPECT_EQ(*root.header("Content-Type"), "text/html");
}

TEST(EmbeddedAssets, EveryAddressOfTheStartPageIsAnEntry) {
  const auto assets = rivello::embedded_assets();
  const std::string page = *assets->get("/index.html");
  // Only root-relative src or href values are captured, for example src="/assets/app.js"; other
  // addresses are not matched.
  const std::regex ref(R"re((?:src|href)="(/[^"]*)")re");
  size_t refs = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), ref); it != std::sregex_iterator();
       ++it, ++refs) {
    const std::string key = (*it)[1];
    EXPECT_TRUE(assets->get(key)) << key;
  }
  EXPECT_GE(refs, 2u);  // at least the script and the style sheet
}

}  // namespace
