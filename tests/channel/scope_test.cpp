// Path patterns and scopes.
#include <gtest/gtest.h>

#include "vorlix/scope.hpp"

namespace {

struct PatternCase {
  const char* pattern;
  const char* path;
  bool match;
};

TEST(PathPattern, GlobTable) {
  const PatternCase cases[] = {
      {"/**", "/", true},
      {"/**", "/home/u/pics/a.png", true},
      {"/**", "/home/u/.cache/x", true},
      {"/**", "relative/a.png", false},
      {"/**", "", false},
      {"*", "a.png", true},
      {"*", "/a.png", false},
      {"*", "dir/a.png", false},
      {"/pics/*.png", "/pics/a.png", true},
      {"/pics/*.png", "/pics/sub/a.png", false},  // "*" stays within one component
      {"/pics/*.png", "/PICS/A.PNG", true},       // ASCII letters without regard to case
      {"/pics/?.png", "/pics/a.png", true},
      {"/pics/?.png", "/pics/ab.png", false},
      {"/pics/?", "/pics//", false},
      {"/pics/**/a.png", "/pics/a.png", true},
      {"/pics/**/a.png", "/pics/x/y/a.png", true},
      {"/pics/**/a.png", "/pics/x/y/b.png", false},
      {"/pics/**", "/pics", true},
      {"/pics/**", "/picsx/a", false},
      {"\\pics\\*.png", "/pics/a.png", true},  // "\" and "/" are one separator
      {"/pics/*.png", "\\pics\\a.png", true},
      {"/a/*/c", "/a/b/c", true},
      {"/a/*/c", "/a/c", false},
      {"/a/b", "/a//b/", true},  // empty and "." components do not count
      {"/a/b", "/a/./b", true},
      {"/caf\xC3\xA9/*", "/CAF\xC3\xA9/x", true},  // non-ASCII letters compare exactly
      {"/caf\xC3\xA9/*", "/caf\xC3\x89/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorlix::PathPattern::glob(c.pattern).matches(c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(PathPattern, LiteralPathsTakeWildcardsLiterally) {
  auto file = vorlix::PathPattern::literal("/d/[a]*?.png", false);
  EXPECT_TRUE(file.matches("/d/[a]*?.png"));
  EXPECT_TRUE(file.matches("/D/[A]*?.PNG"));
  EXPECT_FALSE(file.matches("/d/[a]xx.png"));
  EXPECT_FALSE(file.matches("/d/[a]*?.png/x"));
  auto dir = vorlix::PathPattern::literal("/d/*", true);
  EXPECT_TRUE(dir.matches("/d/*"));
  EXPECT_TRUE(dir.matches("/d/*/x/y.png"));
  EXPECT_FALSE(dir.matches("/d/z/x"));
}

TEST(PathPattern, LeadingDotOption) {
  vorlix::PatternOptions strict{true};
  EXPECT_FALSE(vorlix::PathPattern::glob("/**").matches("/home/.cache/x", strict));
  EXPECT_FALSE(vorlix::PathPattern::glob("/home/*").matches("/home/.x", strict));
  EXPECT_TRUE(vorlix::PathPattern::glob("/home/.*").matches("/home/.x", strict));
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
