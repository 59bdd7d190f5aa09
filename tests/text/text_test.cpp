// The shared text rules: glob patterns for window labels and for paths, percent-encoding, file:
// URLs, UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>

#include "vorlix/access/scope.hpp"
#include "text/text.hpp"

namespace {

using namespace std::string_literals;

// How a pattern is used: a window label in the access check (no separators), or a path in a
// path scope ("/" separates), with or without hidden components kept out of wildcards. Both
// compare letter case exactly.
enum class Use { Label, Path, PathHidden };

struct GlobCase {
  Use use;
  const char* pattern;
  const char* subject;
  bool match;
};

bool matches(const GlobCase& c) {
  if (c.use == Use::Label) return vorlix::text::glob_matches(c.pattern, c.subject);
  return vorlix::PathPattern::glob(c.pattern).matches(c.subject, {c.use == Use::PathHidden});
}

TEST(Glob, PatternRules) {
  using enum Use;
  const GlobCase cases[] = {
      // Labels: whole labels, spelled exactly so.
      {Label, "main", "main", true},
      {Label, "main", "Main", false},
      {Label, "main", "main2", false},
      {Label, "main*", "main2", true},
      {Label, "*", "", true},
      {Label, "*n", "main", true},
      {Label, "a*b*c", "axxbyc", true},
      {Label, "a*b*c", "axxbyd", false},
      {Label, "m?in", "main", true},
      {Label, "m?in", "min", false},
      {Label, "?", "\xC3\xA9", true},  // "?" takes one character, not one byte
      {Label, "??", "\xC3\xA9", false},
      {Label, "ma?n", "ma/n", true},  // a label has no separators
      {Label, "**", "a/b", true},
      // A "*" in the label is an ordinary character for the pattern's "*" to take.
      {Label, "*", "**x", true},
      {Label, "a*", "a*b", true},
      {Label, "*b", "a*b", true},
      {Label, "a[*]b", "a*b", true},
      {Label, "a[*]b", "axb", false},
      {Label, "m[a-c]in", "main", true},
      {Label, "m[a-c]in", "mdin", false},
      {Label, "m[!a]in", "main", false},
      {Label, "m[!a]in", "mxin", true},
      {Label, "m[]]in", "m]in", true},
      {Label, "m[a-]in", "m-in", true},
      {Label, "[main", "[main", true},  // a "[" that never closes is literal
      {Label, "[main", "main", false},

      // Paths: whole paths, "*", "?" and sets within one component.
      {Path, "/**", "/", true},
      {Path, "/**", "/home/u/pics/a.png", true},
      {Path, "/**", "/home/u/.cache/x", true},
      {Path, "/**", "relative/a.png", false},
      {Path, "/**", "", false},
      {Path, "*", "a.png", true},
      {Path, "*", "/a.png", false},
      {Path, "*", "dir/a.png", false},
      {Path, "/pics/*.png", "/pics/a.png", true},
      {Path, "/pics/*.png", "/pics/sub/a.png", false},
      {Path, "/pics/*.png", "/PICS/A.PNG", false},  // letter case counts
      {Path, "/pics/*.png", "/pics/a.PNG", false},
      {Path, "/Pics/A.png", "/Pics/A.png", true},
      {Path, "/Pics/A.png", "/pics/a.png", false},
      {Path, "/pics/?.png", "/pics/a.png", true},
      {Path, "/pics/?.png", "/pics/ab.png", false},
      {Path, "/pics/?", "/pics/\xC3\xA9", true},
      {Path, "/pics/?", "/pics//", false},
      {Path, "/pics/a?b", "/pics/a/b", false},
      {Path, "/pics/a[/]b", "/pics/a/b", false},  // not even a set takes a separator
      {Path, "/pics/[ab].png", "/pics/b.png", true},
      {Path, "/pics/[ab].png", "/pics/c.png", false},
      {Path, "/pics/[!a].png", "/pics/b.png", true},
      {Path, "/pics/[!a].png", "/pics/A.png", true},
      {Path, "/pics/[A-C].png", "/pics/B.png", true},
      {Path, "/pics/[A-C].png", "/pics/b.png", false},
      {Path, "/pics/*", "/pics/a*b", true},  // a "*" in a name
      {Path, "/pics/[*].png", "/pics/*.png", true},
      {Path, "/pics/[*].png", "/pics/a.png", false},
      {Path, "/pics/[[]a[]]", "/pics/[a]", true},
      {Path, "/pics/a**", "/pics/abc", true},  // "**" inside a component is "*"
      {Path, "/pics/a**", "/pics/a/b", false},
      {Path, "/pics/**/a.png", "/pics/a.png", true},
      {Path, "/pics/**/a.png", "/pics/x/y/a.png", true},
      {Path, "/pics/**/a.png", "/pics/x/y/b.png", false},
      {Path, "/**/**/x", "/x", true},
      {Path, "/**/x/**/y", "/a/x/b/c/y", true},
      {Path, "/**/x/**/y", "/a/x/b/c/z", false},
      {Path, "/pics/**", "/pics", true},
      {Path, "/pics/**", "/picsx/a", false},
      // "\" is an ordinary character of a name: no separator, no escape
      {Path, "\\pics\\*.png", "/pics/a.png", false},
      {Path, "/pics/*.png", "\\pics\\a.png", false},
      {Path, "/pics/*.png", "/pics/sub\\a.png", true},
      {Path, "/pics/a\\b.png", "/pics/a/b.png", false},
      {Path, "/pics/a\\b.png", "/pics/a\\b.png", true},
      {Path, "/pics/?", "/pics/\\", true},
      {Path, "/pics/a\\*", "/pics/a\\b", true},
      {Path, "/pics/a\\*", "/pics/a*", false},
      {Path, "/pics/\\/**", "/pics/x.png", false},
      {Path, "/pics/\\/**", "/pics/\\/x.png", true},
      {Path, "/a/*/c", "/a/b/c", true},
      {Path, "/a/*/c", "/a/c", false},
      {Path, "/a/b", "/a//b/", true},  // empty and "." components do not count
      {Path, "/a/b", "/a/./b", true},
      {Path, "/a/..", "/a/..", true},
      {Path, "/a/*", "/a/..", true},
      {Path, "/caf\xC3\xA9/*", "/CAF\xC3\xA9/x", false},
      {Path, "/caf\xC3\xA9/*", "/caf\xC3\x89/x", false},
      {Path, "/p/**/*.png", "/p/a/.hidden/b.png", true},
      {Path, "/home/*", "/home/.x", true},

      // Paths with hidden components kept out of every wildcard.
      {PathHidden, "/p/**/*.png", "/p/a/.hidden/b.png", false},
      {PathHidden, "/**", "/home/.cache/x", false},
      {PathHidden, "/home/*", "/home/.x", false},
      {PathHidden, "/home/?x", "/home/.x", false},
      {PathHidden, "/home/[.]x", "/home/.x", false},
      {PathHidden, "/home/.*", "/home/.x", true},
      {PathHidden, "/home/*", "/home/a.x", true},  // a dot that does not lead
      {PathHidden, "/home/**/x", "/home/a/x", true},
      {PathHidden, "/home/.cache/**", "/home/.cache/a/b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c), c.match) << static_cast<int>(c.use) << ": " << c.pattern << " ~ " << c.subject;
}

TEST(Glob, EscapedTextMatchesOnlyItself) {
  const std::string names[] = {"/d/[a]*?.png", "/d/]x[", "/d/[!a]", "/d/a-b [1].png"};
  for (const auto& name : names) {
    const std::string pattern = vorlix::text::glob_escape(name);
    vorlix::text::GlobOptions path{.path = true};
    EXPECT_TRUE(vorlix::text::glob_matches(pattern, name, path)) << name;
    EXPECT_TRUE(vorlix::text::glob_matches(pattern, name)) << name;
    EXPECT_FALSE(vorlix::text::glob_matches(pattern, name + "x", path)) << name;
  }
  EXPECT_FALSE(vorlix::text::glob_matches(vorlix::text::glob_escape("/d/*"), "/d/a", {.path = true}));
}

TEST(Text, PercentDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"%2F", "/"},     {"%2f", "/"},      {"%41%42c", "ABc"}, {"a%%41", "a%A"},
      {"%zz", "%zz"},   {"%", "%"},        {"%4", "%4"},       {"a%4", "a%4"},
      {"%00", "\0"s},   {"+", "+"},        {"a+b", "a+b"},     {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%C3", "\xC3"},  {"%2541", "%41"},  {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vorlix::text::percent_decode(in), out) << in;
}

TEST(Text, PercentEncoding) {
  // bytes, the characters kept, the encoded text
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b/c", "", "a%20b%2Fc"},
      {"a b/c", "/", "a%20b/c"},
      {"%", "", "%25"},
      {"\0"s, "", "%00"},
      {"caf\xE9", "", "caf%E9"},             // Latin-1: a byte that is not UTF-8
      {"\xC3\xA9", "\xC3\xA9", "%C3%A9"},  // `keep` holds ASCII characters only
      {"", "", ""},
  };
  for (const auto& [bytes, keep, encoded] : cases) {
    EXPECT_EQ(vorlix::text::percent_encode(bytes, keep), encoded) << encoded;
    EXPECT_EQ(vorlix::text::percent_decode(encoded), bytes) << encoded;
  }
}

TEST(Text, FileUrls) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string upper(host);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The URL, the path it names ("" for none).
  const std::pair<std::string, std::string> cases[] = {
      {"file:///d/a%20b.png", "/d/a b.png"},
      {"file://localhost/d/a.png", "/d/a.png"},
      {"file://LocalHost/d/a.png", "/d/a.png"},
      {"file://" + std::string(host) + "/d/a.png", "/d/a.png"},  // this machine by its name
      {"file://" + upper + "/d/a.png", "/d/a.png"},
      {"file:/d/a.png", "/d/a.png"},
      {"file:///d/%E5%86%99.png", "/d/\xE5\x86\x99.png"},
      {"file:///d/bad%FF.png", "/d/bad\xFF.png"},  // any bytes: the caller decides
      {"file:///d/a.png?x=1#y", "/d/a.png"},
      {"file:///d/a%3Fb.png", "/d/a?b.png"},
      {"file:///d/a\\b.png", "/d/a\\b.png"},
      {"file://elsewhere/d/a.png", ""},  // another machine
      {"file://localhost.example/d/a.png", ""},
      {"file://localhost", ""},
      {"file:relative.png", ""},
      {"file:", ""},
      {"https://example.org/a.png", ""},
      {"data:image/png;base64,iVBO", ""},
      {"/d/a.png", ""},
      {"", ""},
  };
  for (const auto& [url, path] : cases) {
    const auto got = vorlix::text::file_url_path(url);
    EXPECT_EQ(got.value_or(""), path) << url;
    EXPECT_EQ(got.has_value(), !path.empty()) << url;
  }
}

TEST(Text, FileUrlsOfPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/caf\xE9.jpg", "file:///d/caf%E9.jpg"},
      {"/d/a b?#%.png", "file:///d/a%20b%3F%23%25.png"},  // nothing the reader would cut or decode
      {"/d/(1)+x;y=z,@:!$&'*.png", "file:///d/(1)+x;y=z,@:!$&'*.png"},
      {"/d/a\\b \"\xC3\xA9\".png", "file:///d/a%5Cb%20%22%C3%A9%22.png"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(vorlix::text::file_url(path), url) << url;
  // Every byte a name may hold comes back exactly, from ASCII text.
  std::string all = "/d/";
  for (int c = 1; c < 256; ++c)
    if (c != '/') all.push_back(static_cast<char>(c));
  for (const std::string& path : {all, std::string("/"), std::string("/d/x\xFF\xFE/..\x80/")}) {
    const std::string url = vorlix::text::file_url(path);
    EXPECT_TRUE(std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; })) << url;
    EXPECT_EQ(vorlix::text::file_url_path(url), path) << url;
  }
}

TEST(Text, LettersAndNumbers) {
  // Unicode's categories L and N, of every script; nothing else.
  const std::pair<char32_t, bool> cases[] = {
      {U'a', true},      {U'Z', true},       {U'7', true},       {U'_', false},     {U' ', false},
      {U'\u00E9', true}, {U'\u4E8B', true},  {U'\u0663', true},  {U'\u2460', true}, {U'\u00B2', true},
      {U'\u2164', true}, {U'\u02B0', true},  {U'\u01C5', true},  {U'\u0301', false}, {U'\u00A7', false},
      {U'\u200B', false}, {U'\U0001F600', false}, {U'\U0001D7D8', true}, {U'\u3007', true},
  };
  for (const auto& [c, expected] : cases)
    EXPECT_EQ(vorlix::text::is_letter_or_number(c), expected) << std::hex << static_cast<uint32_t>(c);
}

TEST(Text, Utf8ValidationAndReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // The input, its lossy form; an input is valid exactly when it comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC0\x80", r + r},                       // overlong lead, lone continuation
      {"\xE0\x80\x80", r + r + r},               // overlong three-byte form
      {"\xE2\x82", r},                           // cut at the end: one replacement
      {"\xE2\x82"
       "A",
       r + "A"},                            // the breaking byte starts afresh
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98"
       " ok",
       r + " ok"},
      {"\xFF\xFE", r + r},
      {"\x80", r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(vorlix::text::utf8_lossy(in), out);
    EXPECT_EQ(vorlix::text::valid_utf8(in), in == out);
  }
  const auto euro = vorlix::text::decode_utf8("a\xE2\x82\xAC", 1);
  EXPECT_TRUE(euro.valid);
  EXPECT_EQ(euro.code_point, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
}

}  // namespace
