// Path patterns and scopes.
#include <gtest/gtest.h>

#include "vorlix/scope.hpp"

namespace {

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
