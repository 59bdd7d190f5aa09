// Dropped paths without a display: what the two scopes admit after a drop, the payload text, and
// the order of a drag's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "channel_test_app.hpp"
#include "vorlix/asset_scope.hpp"
#include "vorlix/drop.hpp"
#include "vorlix/services.hpp"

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

TEST(DropPayload, PathThatIsNotUtf8IsNotRaisedButAdmitted) {
  TempDir t;
  std::string bad = t.file("bad\xFF\xFE.png");
  channel_test::TestApp app;
  for (auto kind : {DropEventKind::Hover, DropEventKind::Drop}) {
    vorlix::DropEvent e{kind, {{t.file("good.png"), bad}, {1, 2}}};
    EXPECT_FALSE(vorlix::raise_drop_event(app, "main", e).ok());
  }
  EXPECT_TRUE(app.main_window().scripts.empty());
  EXPECT_TRUE(vorlix::fs_dropped_scope().is_allowed(bad));
  EXPECT_TRUE(vorlix::asset_dropped_scope().is_allowed(bad));
  EXPECT_FALSE(vorlix::asset_dropped_scope().is_allowed(t.path("bad.png")));
}

// A drag's steps, as the backend reports them, and the events that come out ("hover /d1": a
// hover with the paths that arrived for drag 1).
enum class Op { EnterFiles, EnterText, Leave, ConfirmLeave, Drop, Paths, PathsOfThePreviousDrag };

struct SequenceCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::string> events;
};

TEST(DropSequence, Table) {
  const SequenceCase cases[] = {
      {"a drop (GTK leaves right before it drops)",
       {Op::EnterFiles, Op::Paths, Op::Leave, Op::Drop, Op::Paths},
       {"hover /d1", "drop /d1"}},
      {"files in and out", {Op::EnterFiles, Op::Paths, Op::Leave, Op::ConfirmLeave}, {"hover /d1", "cancel"}},
      {"text in and out", {Op::EnterText, Op::Leave, Op::ConfirmLeave}, {"hover"}},
      {"a drop of text is not taken", {Op::EnterText, Op::Leave, Op::Drop}, {"hover"}},
      {"a drop before the hover's paths arrive",
       {Op::EnterFiles, Op::Leave, Op::Drop, Op::Paths, Op::Paths},
       {"hover /d1", "drop /d1"}},
      {"out and in again before the leave was confirmed",
       {Op::EnterFiles, Op::Paths, Op::Leave, Op::EnterFiles, Op::Paths},
       {"hover /d1", "cancel", "hover /d2"}},
      {"a cancel waits for the hover's paths",
       {Op::EnterFiles, Op::Leave, Op::ConfirmLeave, Op::Paths},
       {"hover /d1", "cancel"}},
      {"two drops in a row",
       {Op::EnterFiles, Op::Paths, Op::Leave, Op::Drop, Op::Paths, Op::EnterFiles, Op::Paths, Op::Leave, Op::Drop,
        Op::Paths},
       {"hover /d1", "drop /d1", "hover /d2", "drop /d2"}},
      {"a drag whose paths never came does not hold back the next",
       {Op::EnterFiles, Op::Leave, Op::Drop, Op::EnterFiles, Op::PathsOfThePreviousDrag, Op::Paths},
       {"hover /d2"}},
  };
  for (const auto& c : cases) {
    vorlix::DropSequence seq;
    uint32_t drag = 0;
    std::vector<std::string> out;
    for (Op op : c.ops) {
      switch (op) {
        case Op::EnterFiles: drag = seq.enter(true, {1, 2}); break;
        case Op::EnterText: drag = seq.enter(false, {1, 2}); break;
        case Op::Leave: seq.leave(); break;
        case Op::ConfirmLeave: seq.confirm_leave(); break;
        case Op::Drop: seq.drop({5, 6}); break;
        case Op::Paths: seq.paths_arrived(drag, {"/d" + std::to_string(drag)}); break;
        case Op::PathsOfThePreviousDrag: seq.paths_arrived(drag - 1, {"/d" + std::to_string(drag - 1)}); break;
      }
      for (const auto& e : seq.take_ready()) {
        std::string text = e.kind == DropEventKind::Hover ? "hover" : e.kind == DropEventKind::Drop ? "drop" : "cancel";
        for (const auto& p : e.payload.paths) text += " " + p;
        out.push_back(text);
        if (e.kind != DropEventKind::Cancelled)
          EXPECT_EQ(e.payload.position.x, e.kind == DropEventKind::Drop ? 5 : 1) << c.name;
      }
    }
    EXPECT_EQ(out, c.events) << c.name;
  }
}

}  // namespace
