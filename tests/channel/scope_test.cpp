// Path patterns and scopes.
#include <gtest/gtest.h>

#include "vorlix/access/scope.hpp"

namespace {

TEST(PathPattern, LiteralPathsMatchOnlyThemselves) {
  // A dropped path, as a file (exactly it) or a folder (it and everything below it): pattern
  // characters are taken literally, letter case counts, and "\" is a character of a name.
  struct Case {
    const char* literal;
    bool folder;
    const char* probe;
    bool match;
  } cases[] = {
      {"/d/[a]*?.png", false, "/d/[a]*?.png", true},
      {"/d/[a]*?.png", false, "/d/[a]xx.png", false},
      {"/d/[a]*?.png", false, "/d/[a]*?.png/x", false},
      {"/d/*", true, "/d/*", true},
      {"/d/*", true, "/d/*/x/y.png", true},
      {"/d/*", true, "/d/z/x", false},
      {"/d/Photo.png", false, "/d/Photo.png", true},
      {"/d/Photo.png", false, "/d/photo.png", false},
      {"/d/Photo.png", false, "/D/PHOTO.PNG", false},
      {"/d/Pics", true, "/d/pics/a.png", false},
      {"/d/a\\b.png", false, "/d/a\\b.png", true},
      {"/d/a\\b.png", false, "/d/a/b.png", false},
      {"/d/\\", true, "/d/\\/x.png", true},
      {"/d/\\", true, "/d/x.png", false},
      {"/d/\\", true, "/d", false},
      {"/d/a\\", true, "/d/a/x.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorlix::PathPattern::literal(c.literal, c.folder).matches(c.probe), c.match)
        << c.literal << (c.folder ? " (folder)" : "") << " ~ " << c.probe;
}

TEST(PathScope, ParentComponents) {
  // Only a whole ".." component between "/" separators counts; "\" is a character of a name.
  const std::pair<const char*, bool> cases[] = {
      {"/a/../b", true},         {"/a/b/..", true},    {"..", true},
      {"../a", true},            {"a/..", true},       {"/a//../b", true},
      {"/a/..b", false},         {"/a/b..", false},    {"/a/.../b", false},
      {"/a/./b", false},         {"", false},          {"/", false},
      {"dir\\..\\x.bin", false}, {"/d/..\\x", false}, {"/d/x\\..", false},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(vorlix::has_parent_component(path), parent) << path;
}

TEST(PathScope, AllowAndDeny) {
  vorlix::PathScope scope;
  EXPECT_FALSE(scope.is_allowed("/a"));
  scope.allow(vorlix::PathPattern::glob("/data/**"));
  scope.deny(vorlix::PathPattern::glob("/data/secret/**"));
  scope.allow_file("/other/one.png");
  scope.allow_directory("/dropped");
  EXPECT_TRUE(scope.is_allowed("/data/a/b"));
  EXPECT_FALSE(scope.is_allowed("/data/secret/b"));
  EXPECT_TRUE(scope.is_allowed("/other/one.png"));
  EXPECT_FALSE(scope.is_allowed("/other/two.png"));
  EXPECT_TRUE(scope.is_allowed("/dropped"));
  EXPECT_TRUE(scope.is_allowed("/dropped/x/y/z.png"));
  EXPECT_FALSE(scope.is_allowed("/droppedx"));
}

}  // namespace
