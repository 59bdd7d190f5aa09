// Dropped paths without a display: what the two scopes admit after a drop, the payload text, and
// the order of a drag's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "channel_test_app.hpp"
#include "vorlix/access/authority.hpp"
#include "vorlix/assets/asset_scope.hpp"
#include "vorlix/drop/drop.hpp"
#include "vorlix/services/services.hpp"

namespace {

namespace fs = std::filesystem;
using vorlix::DropEventKind;

class TempDir {
 public:
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string file(const std::string& rel) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel)) << "x";
    return path(rel);
  }

 private:
  rivello_test::TempDir tmp_{"drop-test"};
  std::string root_ = tmp_.path().string();
};

struct AdmissionCase {
  const char* name;
  const char* dropped;  // relative to the temporary folder
  const char* probe;
  bool fs_admits;
  bool asset_admits;
};

TEST(DropAdmission, Table) {
  TempDir t;
  t.file("pics/a.png");
  t.file("pics/b.png");
  t.file("pics/[1].png");
  t.file("pics/1.png");
  t.file("pics/*.png");
  t.file("folder/x/y/deep.png");
  t.file("real/target.png");
  t.file("realdir/x/y/deep.png");
  t.file("pics/Photo.png");
  t.file("pics/photo.png");
  t.file("pics/a\\b.png");
  t.file("pics/a/b.png");
  t.file("pics/\\/held.png");
  fs::create_symlink(t.path("real/target.png"), t.path("pics/link.png"));
  fs::create_symlink(t.path("realdir"), t.path("linkdir"));

  const AdmissionCase cases[] = {
      {"a file as that path", "pics/a.png", "pics/a.png", true, true},
      {"a file and not its sibling", "pics/a.png", "pics/b.png", false, false},
      {"a file and nothing below it", "pics/a.png", "pics/a.png/x", false, false},
      {"a folder", "folder", "folder", true, true},
      {"a file two folders below a folder", "folder", "folder/x/y/deep.png", true, true},
      {"a missing path as a folder", "gone", "gone/later/a.png", true, true},
      {"a \"[\" in a file name taken literally", "pics/[1].png", "pics/[1].png", true, true},
      {"\"[1]\" is no character class", "pics/[1].png", "pics/1.png", false, false},
      {"a \"*\" in a file name taken literally", "pics/*.png", "pics/a.png", false, false},
      {"a file link as dropped", "pics/link.png", "pics/link.png", true, true},
      {"a file link in its canonical form (assets)", "pics/link.png", "real/target.png", false, true},
      {"a folder link in its canonical form (assets)", "linkdir", "realdir/x/y/deep.png", false, true},
      // this system's names: letter case counts, "\" is an ordinary character
      {"a file and not its other-case sibling", "pics/Photo.png", "pics/photo.png", false, false},
      {"a \"\\\" in a file name is no separator", "pics/a\\b.png", "pics/a/b.png", false, false},
      {"a file with a \"\\\" in its name", "pics/a\\b.png", "pics/a\\b.png", true, true},
      {"a folder named \"\\\" and not its parent", "pics/\\", "pics/a.png", false, false},
      {"a folder named \"\\\" and what it holds", "pics/\\", "pics/\\/held.png", true, true},
  };
  for (const auto& c : cases) {
    vorlix::PathScope fs_scope, asset_scope;
    vorlix::admit_dropped_paths({t.path(c.dropped)}, fs_scope, asset_scope);
    EXPECT_EQ(fs_scope.is_allowed(t.path(c.probe)), c.fs_admits) << c.name;
    EXPECT_EQ(asset_scope.is_allowed(t.path(c.probe)), c.asset_admits) << c.name;
  }
}

TEST(DropAdmission, EveryPathOfADrop) {
  TempDir t;
  vorlix::PathScope fs_scope, asset_scope;
  std::vector<std::string> dropped = {t.file("one.png"), t.path("dir"), t.file("three.jpg")};
  vorlix::admit_dropped_paths(dropped, fs_scope, asset_scope);
  for (const auto& p : {dropped[0], dropped[2], t.path("dir/sub/x")}) {
    EXPECT_TRUE(fs_scope.is_allowed(p)) << p;
    EXPECT_TRUE(asset_scope.is_allowed(p)) << p;
  }
}

struct PayloadCase {
  vorlix::DropPayload payload;
  const char* json;
};

TEST(DropPayload, Json) {
  const PayloadCase cases[] = {
      {{{"/a/one.png", "/b/two words.jpg", "/c/caf\xC3\xA9.webp"}, {120, 45}},
       R"({"paths":["/a/one.png","/b/two words.jpg","/c/café.webp"],"position":{"x":120.0,"y":45.0}})"},
      {{{}, {0, 0}}, R"({"paths":[],"position":{"x":0.0,"y":0.0}})"},
      {{{"/x"}, {12.5, 599.75}}, R"({"paths":["/x"],"position":{"x":12.5,"y":599.75}})"},
      // a name that is not UTF-8 goes as its file: URL; the others as they are
      {{{"/d/caf\xE9.jpg"}, {1, 2}}, R"({"paths":["file:///d/caf%E9.jpg"],"position":{"x":1.0,"y":2.0}})"},
      {{{"/d/ok #1?.png", "/d/100% (2) caf\xE9 #1?.jpg", "/\xC3\xA9t\xC3\xA9/a\\b \xFF\xFE.png"}, {0, 0}},
       R"({"paths":["/d/ok #1?.png","file:///d/100%25%20(2)%20caf%E9%20%231%3F.jpg",)"
       R"("file:///%C3%A9t%C3%A9/a%5Cb%20%FF%FE.png"],"position":{"x":0.0,"y":0.0}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorlix::to_json(c.payload).dump(), c.json);
}

// The events as the page's window receives them, through the real emit.
TEST(DropPayload, RaisedOnTheWindowAsTarget) {
  channel_test::TestApp app;
  vorlix::DropEvent drop{DropEventKind::Drop, {{"/nowhere/a.png"}, {3, 4}}};
  ASSERT_TRUE(vorlix::raise_drop_event(app, "main", drop).ok());
  vorlix::DropEvent cancelled{DropEventKind::Cancelled, {}};
  ASSERT_TRUE(vorlix::raise_drop_event(app, "main", cancelled).ok());
  const auto& scripts = app.main_window().scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find(R"(("host://file-drop",{"paths":["/nowhere/a.png"],"position":{"x":3.0,"y":4.0}},)"
                            R"({"kind":"Window","label":"main"}))"),
            std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[1].find(R"(("host://file-drop-cancelled",null,{"kind":"Window","label":"main"}))"),
            std::string::npos)
      << scripts[1];
}

// A name that is not UTF-8 (Latin-1, from an old archive or camera) costs neither itself nor the
// drop's other files anything: hover and drop are raised with its file: URL, and the page's whole
// road for one file works on that text, through the program's own channel.
TEST(DropPayload, ANameThatIsNotUtf8GoesAsItsFileUrl) {
  TempDir t;
  const std::string one = t.file("one.jpg"), latin = t.file("caf\xE9.jpg"), two = t.file("two.png");
  const std::string url = "file://" + t.path("caf%E9.jpg");
  channel_test::TestApp app;
  for (auto kind : {DropEventKind::Hover, DropEventKind::Drop})
    ASSERT_TRUE(vorlix::raise_drop_event(app, "main", {kind, {{one, latin, two}, {1, 2}}}).ok());
  const auto& scripts = app.main_window().scripts;
  ASSERT_EQ(scripts.size(), 2u);
  const std::string paths = nlohmann::json({one, url, two}).dump();
  EXPECT_NE(scripts[0].find("(\"host://file-drop-hover\",{\"paths\":" + paths), std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[1].find("(\"host://file-drop\",{\"paths\":" + paths), std::string::npos) << scripts[1];
  // Admitted as the name it is.
  EXPECT_TRUE(app.dropped().files.is_allowed(latin));
  EXPECT_TRUE(app.dropped().assets.is_allowed(latin));

  auto value = [&](const std::string& key, const std::string& args) {
    const vorlix::HttpResponse r = app.send(key, args);
    EXPECT_EQ(r.status, 200) << key << " " << args << ": " << r.body;
    return channel_test::value_of(r);
  };
  const std::string path = "{\"path\":\"" + url + "\"";
  EXPECT_EQ(value("plugin:fs|read_file", path + "}"), nlohmann::json::parse("[120]"));
  EXPECT_EQ(value("plugin:fs|stat", path + "}")["size"], 1);
  EXPECT_EQ(value("plugin:path|basename", path + "}"), "caf%E9.jpg");  // what the list shows
  EXPECT_EQ(value("plugin:path|extname", path + "}"), "jpg");
  // The target beside it: the page replaces the extension at the end of the text.
  const std::string target = url.substr(0, url.size() - 3) + "webp";
  value("plugin:fs|write_file", "{\"path\":\"" + target + "\",\"data\":[1,2]}");
  EXPECT_EQ(value("plugin:fs|stat", "{\"path\":\"" + target + "\"}")["size"], 2);
  EXPECT_TRUE(fs::is_regular_file(t.path("caf\xE9.webp")));
  // Over the source itself, in its own format.
  value("plugin:fs|write_file", path + ",\"data\":[3]}");
  EXPECT_EQ(fs::file_size(latin), 1u);
  std::ifstream in(latin, std::ios::binary);
  EXPECT_EQ(in.get(), 3);
}

// Where the scope is narrower than the program's, the drop is what admits the name: the URL
// names exactly the dropped path.
TEST(DropPayload, TheFileUrlOfADroppedNameIsAdmitted) {
  TempDir t;
  const std::string latin = t.file("caf\xE9.jpg");
  t.file("caf\xE8.jpg");
  vorlix::Capability cap;
  cap.windows = {"main"};
  vorlix::Scope nowhere{{nlohmann::json{{"path", "/nowhere/**"}}}, {}};
  cap.permissions = {{"fs:read-all", nowhere}, {"fs:write-all", nowhere}};
  auto cat = rivello::permission_catalogue();
  channel_test::TestApp narrow(std::make_shared<vorlix::Authority>(cat, vorlix::resolve(cat, {cap}).value()));
  const std::string read = "{\"path\":\"file://" + t.path("caf%E9.jpg") + "\"}";
  EXPECT_EQ(narrow.send("plugin:fs|read_file", read).status, 400);
  ASSERT_TRUE(vorlix::raise_drop_event(narrow, "main", {DropEventKind::Drop, {{latin}, {0, 0}}}).ok());
  EXPECT_EQ(narrow.send("plugin:fs|read_file", read).body, "[120]");
  EXPECT_EQ(narrow.send("plugin:fs|read_file", "{\"path\":\"file://" + t.path("caf%E8.jpg") + "\"}").status,
            400);
}

// Only the local files of a dragged URI list, in its order.
TEST(DropPaths, LocalFilesOfAUriList) {
  EXPECT_EQ(vorlix::local_paths({"https://example.org/a.png", "file:///d/one%20a.png", "data:image/png;base64,iVBO",
                                 "file://elsewhere/d/far.png", "file://localhost/d/two.jpg", "mailto:a@b.c",
                                 "file:///d/three.webp"}),
            (std::vector<std::string>{"/d/one a.png", "/d/two.jpg", "/d/three.webp"}));
  EXPECT_TRUE(vorlix::local_paths({"https://example.org/a.png", "https://example.org/b"}).empty());
  EXPECT_TRUE(vorlix::local_paths({}).empty());
}

// A drag's steps, as the backend reports them, and what comes out: the events ("hover /d1": a
// hover with the paths that arrived for drag 1) and the answers the backend gives the drag
// ("status copy" or "status none" to its moves, nothing while its paths are pending; "finish
// true" or "finish false" for its drop).
enum class Op {
  EnterUris,   // a drag offering a URI list
  EnterText,   // a drag without one
  Move,        // the drag moves: the answer of the moment
  Paths,       // the paths arrive: a local file "/dN"
  NoPaths,     // the paths arrive: none local (web links)
  PathsOfThePreviousDrag,
  Leave,
  ConfirmLeave,
  Drop,
};

struct SequenceCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::string> out;
};

TEST(DropSequence, Table) {
  const SequenceCase cases[] = {
      {"a drop (GTK leaves right before it drops)",
       {Op::EnterUris, Op::Move, Op::Paths, Op::Move, Op::Leave, Op::Drop, Op::Paths},
       {"status copy", "hover /d1", "status copy", "finish true", "drop /d1"}},
      {"files in and out",
       {Op::EnterUris, Op::Paths, Op::Leave, Op::ConfirmLeave},
       {"status copy", "hover /d1", "cancel"}},
      {"text in and out", {Op::EnterText, Op::Move, Op::Leave, Op::ConfirmLeave}, {"hover", "status none"}},
      {"a drop of text is not taken", {Op::EnterText, Op::Leave, Op::Drop}, {"hover", "finish false"}},
      {"web links: no drop possible, in and out",
       {Op::EnterUris, Op::Move, Op::NoPaths, Op::Move, Op::Leave, Op::ConfirmLeave},
       {"status none", "hover", "status none"}},
      {"web links dropped all the same are not taken",
       {Op::EnterUris, Op::NoPaths, Op::Leave, Op::Drop},
       {"status none", "hover", "finish false"}},
      {"web links dropped before their paths arrive",
       {Op::EnterUris, Op::Leave, Op::Drop, Op::NoPaths, Op::NoPaths},
       {"status none", "hover", "finish false"}},
      {"web links out before their paths arrive: no cancel",
       {Op::EnterUris, Op::Leave, Op::ConfirmLeave, Op::NoPaths},
       {"status none", "hover"}},
      {"a drop before the hover's paths arrive",
       {Op::EnterUris, Op::Leave, Op::Drop, Op::Paths, Op::Paths},
       {"status copy", "hover /d1", "finish true", "drop /d1"}},
      {"out and in again before the leave was confirmed",
       {Op::EnterUris, Op::Paths, Op::Leave, Op::EnterUris, Op::Paths},
       {"status copy", "hover /d1", "cancel", "status copy", "hover /d2"}},
      {"a cancel waits for the hover's paths",
       {Op::EnterUris, Op::Leave, Op::ConfirmLeave, Op::Paths},
       {"status copy", "hover /d1", "cancel"}},
      {"two drops in a row",
       {Op::EnterUris, Op::Paths, Op::Leave, Op::Drop, Op::Paths, Op::EnterUris, Op::Paths, Op::Leave, Op::Drop,
        Op::Paths},
       {"status copy", "hover /d1", "finish true", "drop /d1", "status copy", "hover /d2", "finish true",
        "drop /d2"}},
      {"web links, then files",
       {Op::EnterUris, Op::NoPaths, Op::Leave, Op::ConfirmLeave, Op::EnterUris, Op::Paths, Op::Leave, Op::Drop,
        Op::Paths},
       {"status none", "hover", "status copy", "hover /d2", "finish true", "drop /d2"}},
      {"a drag whose paths never came does not hold back the next",
       {Op::EnterUris, Op::Leave, Op::Drop, Op::EnterUris, Op::PathsOfThePreviousDrag, Op::Paths},
       {"status copy", "hover /d2"}},
  };
  const auto status = [](vorlix::DropEffect e) -> std::string {
    return e == vorlix::DropEffect::Copy ? "status copy" : e == vorlix::DropEffect::None ? "status none" : "";
  };
  for (const auto& c : cases) {
    vorlix::DropSequence seq;
    uint32_t drag = 0;
    std::vector<std::string> out;
    auto arrive = [&](uint32_t d, std::vector<std::string> paths) {
      auto a = seq.paths_arrived(d, std::move(paths));
      if (!a) return;
      if (a->kind == DropEventKind::Hover) out.push_back(a->has_files ? "status copy" : "status none");
      if (a->kind == DropEventKind::Drop) out.push_back(a->has_files ? "finish true" : "finish false");
    };
    for (Op op : c.ops) {
      switch (op) {
        case Op::EnterUris: drag = seq.enter(true, {1, 2}); break;
        case Op::EnterText: drag = seq.enter(false, {1, 2}); break;
        case Op::Move:
          if (auto s = status(seq.effect()); !s.empty()) out.push_back(s);
          break;
        case Op::Paths: arrive(drag, {"/d" + std::to_string(drag)}); break;
        case Op::NoPaths: arrive(drag, {}); break;
        case Op::PathsOfThePreviousDrag: arrive(drag - 1, {"/d" + std::to_string(drag - 1)}); break;
        case Op::Leave: seq.leave(); break;
        case Op::ConfirmLeave: seq.confirm_leave(); break;
        case Op::Drop:
          if (!seq.drop({5, 6})) out.push_back("finish false");
          break;
      }
      for (const auto& e : seq.take_ready()) {
        std::string text = e.kind == DropEventKind::Hover ? "hover" : e.kind == DropEventKind::Drop ? "drop" : "cancel";
        for (const auto& p : e.payload.paths) text += " " + p;
        out.push_back(text);
        if (e.kind != DropEventKind::Cancelled)
          EXPECT_EQ(e.payload.position.x, e.kind == DropEventKind::Drop ? 5 : 1) << c.name;
      }
    }
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
