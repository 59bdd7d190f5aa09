// Local files on the asset scheme, on real files in a temporary folder: the addresses the real
// bridge forms (its convertFileSrc run by node), the scope decisions, the content type by
// signature, whole files, ranges and the failure answers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"
#include "vorlix/assets/asset_files.hpp"
#include "vorlix/drop/drop.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return s;
}

// The addresses that the bridge's own convertFileSrc forms for these paths.
std::vector<std::string> convert_file_src(const std::vector<std::string>& paths, const fs::path& work) {
  spit(work / "paths.json", nlohmann::json(paths).dump());
  spit(work / "convert.js", R"js(
const fs = require("fs"), vm = require("vm");
const sandbox = {};
sandbox.window = sandbox;
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), sandbox);
const paths = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
process.stdout.write(JSON.stringify(paths.map((p) => sandbox.__VORLIX__.convertFileSrc(p))));
)js");
  const std::string command = "node '" + (work / "convert.js").string() + "' '" VORLIX_BRIDGE_JS "' '" +
                              (work / "paths.json").string() + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return nlohmann::json::parse(out).get<std::vector<std::string>>();
}

vorlix::HttpResponse get(const vorlix::AssetScope& scope, const std::string& uri,
                         const char* range = nullptr) {
  vorlix::HttpRequest req{uri, "GET", {}, ""};
  if (range) req.headers.emplace_back("Range", range);
  vorlix::HttpResponse r = vorlix::serve_asset_file(req, scope);
  // A whole file comes as a stream the web view reads: read it here, and check its length.
  if (r.stream) {
    auto text = vorlix::read_whole(*r.stream);
    EXPECT_TRUE(text.ok()) << uri;
    r.body = text ? *text : "";
    EXPECT_EQ(r.stream_length, r.body.size()) << uri;
    r.stream.reset();
  }
  return r;
}

// A header of the response; a missing one fails the test (and reads as "(no NAME header)")
// rather than crashing it.
std::string header(const vorlix::HttpResponse& r, const char* name) {
  const std::string* value = r.header(name);
  if (!value) {
    ADD_FAILURE() << "no " << name << " header (status " << r.status << ")";
    return std::string("(no ") + name + " header)";
  }
  return *value;
}

// The text that the drop event carries for a dropped path.
std::string payload_path(const std::string& path) {
  return vorlix::to_json(vorlix::DropPayload{{path}, {}})["paths"][0].get<std::string>();
}

class AssetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path images = "/usr/share/go-1.19/src/image/testdata";
    const fs::path webp = "/usr/share/gocode/src/golang.org/x/image/testdata/blue-purple-pink.lossy.webp";
    fs::copy_file(images / "video-001.png", dir_ / "png named.jpg");
    fs::copy_file(images / "video-001.jpeg", dir_ / "jpeg-named.png");
    fs::copy_file(webp, dir_ / "webp-named.txt");
    fs::copy_file(images / "video-001.png", dir_ / "a [1] b?#%25.png");
    fs::copy_file(images / "video-001.png", dir_ / "\xE5\x86\x99\xE7\x9C\x9F \xC3\xA9t\xC3\xA9.png");
    fs::copy_file(images / "video-001.png", dir_ / "never-dropped.png");
    fs::copy_file(images / "video-001.png", dir_ / "link-target.png");
    fs::copy_file(images / "video-001.png", dir_ / "caf\xE9.png");  // Latin-1, not UTF-8
    fs::copy_file(images / "video-001.png", dir_ / "never-dropped-caf\xE9.png");
    fs::copy_file(images / "video-001.png", dir_ / "back\\..\\slash.png");
    spit(dir_ / "notes.txt", "plain words");
    spit(dir_ / "page.svg", "<!doctype html><svg/>");
    spit(dir_ / "thousand.bin", pattern_bytes(1000));
    spit(dir_ / "big.bin", pattern_bytes(3000000));
    fs::create_directories(dir_ / "folder" / "deeper");
    fs::copy_file(images / "video-001.png", dir_ / "folder" / "inside.png");
    fs::copy_file(images / "video-001.png", dir_ / "folder" / "deeper" / "x.png");
    fs::create_symlink(dir_ / "never-dropped.png", dir_ / "folder" / "link-out.png");
    fs::create_directory_symlink(dir_ / "folder", dir_ / "link-to-folder");
    fs::create_symlink(dir_ / "link-target.png", dir_ / "dropped-link.png");
    ASSERT_EQ(mkfifo((dir_ / "folder" / "fifo").c_str(), 0600), 0);

    // What a drop of these admits.
    std::vector<std::string> paths;
    for (const char* name : {"png named.jpg", "jpeg-named.png", "webp-named.txt", "a [1] b?#%25.png",
                             "\xE5\x86\x99\xE7\x9C\x9F \xC3\xA9t\xC3\xA9.png", "notes.txt", "page.svg",
                             "thousand.bin", "big.bin", "dropped-link.png", "gone.png", "folder", "caf\xE9.png",
                             "back\\..\\slash.png"})
      paths.push_back((dir_ / name).string());
    vorlix::PathScope fs_scope;
    vorlix::admit_dropped_paths(paths, fs_scope, dropped_);
    dropped_.allow_file("C:\\Photos\\a b.png");
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  std::string address(const std::string& path) const { return convert_file_src({path}, dir_)[0]; }

  rivello_test::TempDir tmp_{"rivello-asset-files"};
  const fs::path dir_ = tmp_.path();
  vorlix::PathScope dropped_;
  const vorlix::AssetScope scope_{{"*"}, dropped_};
};

struct Expect {
  std::string path;
  int status;
  std::string type;  // Content-Type, or "" for none
  std::string body;  // expected body: a file's name (its bytes) for 200, the text for 400
};

TEST_F(AssetFiles, ScopeTypesAndFailures) {
  const std::string png = "image/png";
  const std::vector<Expect> cases = {
      // dropped files, typed by their signature whatever the extension says
      {at("png named.jpg"), 200, png, "png named.jpg"},
      {at("jpeg-named.png"), 200, "image/jpeg", "jpeg-named.png"},
      {at("webp-named.txt"), 200, "image/webp", "webp-named.txt"},
      {at("notes.txt"), 200, "text/plain", "notes.txt"},   // no signature: the extension
      {at("page.svg"), 200, "image/svg+xml", "page.svg"},  // ".svg" is never sniffed
      // pattern characters and everything the address encodes come back literally
      {at("a [1] b?#%25.png"), 200, png, "a [1] b?#%25.png"},
      {at("\xE5\x86\x99\xE7\x9C\x9F \xC3\xA9t\xC3\xA9.png"), 200, png,
       "\xE5\x86\x99\xE7\x9C\x9F \xC3\xA9t\xC3\xA9.png"},
      {at("a [1] b?#%.png"), 403, "", ""},  // a different name
      {at("a 1 b?#%25.png"), 403, "", ""},
      // a dropped folder admits what lies below it, in canonical form
      {at("folder/inside.png"), 200, png, "folder/inside.png"},
      {at("folder/deeper/x.png"), 200, png, "folder/deeper/x.png"},
      {at("folder//./inside.png"), 200, png, "folder/inside.png"},
      {at("link-to-folder/inside.png"), 200, png, "folder/inside.png"},
      {at("dropped-link.png"), 200, png, "link-target.png"},
      {at("folder/link-out.png"), 403, "", ""},  // a link inside leading outside
      {at("never-dropped.png"), 403, "", ""},
      {at("folder/../never-dropped.png"), 403, "", ""},
      {at("folder/../folder/inside.png"), 403, "", ""},  // ".." is refused even inside the scope
      {at("folder\\..\\folder\\inside.png"), 403, "", ""},  // one name, never dropped
      {at("back\\..\\slash.png"), 200, png, "back\\..\\slash.png"},  // "\" leads nowhere
      // a name that is not UTF-8, as the drop event carries it (its file: URL)
      {payload_path(at("caf\xE9.png")), 200, png, "caf\xE9.png"},
      {payload_path(at("never-dropped-caf\xE9.png")), 403, "", ""},
      {"file://" + at("folder/inside.png"), 200, png, "folder/inside.png"},
      {"file://" + at("folder/../never-dropped.png"), 403, "", ""},
      {"file://elsewhere" + at("png named.jpg"), 403, "", ""},
      {dir_.string(), 403, "", ""},
      // admitted, but nothing to read
      {at("folder"), 400, "text/plain", "Is a directory"},
      {at("folder/fifo"), 400, "text/plain", "not a regular file"},
      {at("folder/missing.png"), 400, "text/plain", "No such file or directory"},
      {at("gone.png"), 400, "text/plain", "No such file or directory"},
      // the configured "*" matches one component only, so it admits no absolute path; a relative
      // name is admitted only while nothing by that name exists (an existing one is compared in
      // its absolute canonical form)
      {"missing.png", 400, "text/plain", "No such file or directory"},
      {"a [b] c.png", 400, "text/plain", "No such file or directory"},
      {"sub/missing.png", 403, "", ""},
      {"never-dropped.png", 403, "", ""},
      {"C:\\Photos\\a b.png", 400, "text/plain", "No such file or directory"},
      {"", 403, "", ""},
      {"..", 403, "", ""},
  };
  std::vector<std::string> paths;
  for (const Expect& c : cases) paths.push_back(c.path);
  const std::vector<std::string> addresses = convert_file_src(paths, dir_);
  ASSERT_EQ(addresses.size(), cases.size());

  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // for the relative names
  for (size_t i = 0; i < cases.size(); ++i) {
    const Expect& c = cases[i];
    const vorlix::HttpResponse r = get(scope_, addresses[i]);
    const std::string what = c.path + " as " + addresses[i];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vorlix://localhost") << what;
    const std::string* type = r.header("Content-Type");
    EXPECT_EQ(type ? *type : "", c.type) << what;
    if (c.status == 200)
      EXPECT_TRUE(r.body == slurp(dir_ / c.body)) << what;
    else
      EXPECT_EQ(r.body, c.body) << what;
  }
  fs::current_path(cwd);
}

TEST_F(AssetFiles, AddressesOfTheBridge) {
  // The whole path is one component: separators and the drive colon are encoded too.
  const std::vector<std::string> addresses =
      convert_file_src({"C:\\Photos\\a b.png", "/tmp/a b/\xC3\xA9 [1]#?%.png", "-_.!~*'()"}, dir_);
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"asset://localhost/C%3A%5CPhotos%5Ca%20b.png",
                                      "asset://localhost/%2Ftmp%2Fa%20b%2F%C3%A9%20%5B1%5D%23%3F%25.png",
                                      "asset://localhost/-_.!~*'()"}));
  // Bytes that are not UTF-8 become U+FFFD, which matches no dropped name.
  EXPECT_EQ(get(scope_, "asset://localhost/" + std::string("%2Ftmp%2F%FF.png")).status, 403);
}

TEST_F(AssetFiles, Ranges) {
  const std::string thousand = address(at("thousand.bin"));
  const std::string content = slurp(dir_ / "thousand.bin");

  auto r = get(scope_, thousand, "bytes=0-99");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(header(r, "Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vorlix://localhost");
  EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream");  // no signature: the extension
  EXPECT_TRUE(r.body == content.substr(0, 100));

  r = get(scope_, thousand, "bytes=-1");
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == content.substr(999));

  for (const char* refused : {"bytes=5000-", "bytes=0-1000", "garbage"}) {
    r = get(scope_, thousand, refused);
    EXPECT_EQ(r.status, 416) << refused;
    EXPECT_EQ(header(r, "Content-Range"), "bytes */1000") << refused;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr) << refused;
    EXPECT_TRUE(r.body.empty()) << refused;
  }

  r = get(scope_, thousand, "bytes=0-1,10-11");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(header(r, "Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(r.body.find("Content-Range: bytes 10-11/1000\r\n\r\n" + content.substr(10, 2) + "\r\n"),
            std::string::npos);

  r = get(scope_, address(at("big.bin")), "bytes=0-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(header(r, "Content-Range"), "bytes 0-1023999/3000000");
  EXPECT_TRUE(r.body == slurp(dir_ / "big.bin").substr(0, 1024000));

  // A range of a pipe is never read either.
  r = get(scope_, address(at("folder/fifo")), "bytes=0-");
  EXPECT_EQ(r.status, 400);
}

TEST_F(AssetFiles, ServesWhatIsThereNow) {
  const std::string uri = address(at("notes.txt"));
  EXPECT_EQ(get(scope_, uri).body, "plain words");
  spit(dir_ / "notes.txt", "new");
  EXPECT_EQ(get(scope_, uri).body, "new");
  fs::remove(dir_ / "notes.txt");
  const vorlix::HttpResponse r = get(scope_, uri);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "No such file or directory");
}

}  // namespace
