#pragma once
// Text rules shared by the whole framework: percent-encoding, file: URLs, UTF-8, Unicode classes
// and glob patterns. Each rule lives here once; callers never keep their own copy.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlix::text {

// --- percent-encoding -------------------------------------------------------------------------

// "%XX" sequences (either letter case) turned into their bytes; a "%" not followed by two hex
// digits stays as it is, and "+" stays "+" (a path is not a form field). The result may hold any
// byte, NUL and invalid UTF-8 included: callers decide what to do with those.
std::string percent_decode(std::string_view encoded);

// Every byte other than the ASCII letters, the digits, "-", ".", "_", "~" and the characters of
// `keep` written as "%" and two upper-case hex digits. The result is ASCII whatever the bytes
// (invalid UTF-8 included), and percent_decode() gives them back exactly.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});

// --- file: URLs -------------------------------------------------------------------------------

// The local path that a file: URL names (file:///p, file://HOST/p, file:/p), percent-decoded,
// without its query or fragment; nothing when the text is no file: URL, has no absolute path, or
// names another machine. A host names this machine when it is empty, "localhost" or the
// machine's own name (in any letter case).
std::optional<std::string> file_url_path(std::string_view url);

// The file: URL of an absolute local path: "file://" and the path percent-encoded, except for
// "/" and the other characters a URL path carries as they are. Any path, one that is not valid
// UTF-8 included, becomes ASCII text that file_url_path() turns back into exactly that path.
std::string file_url(std::string_view path);

// --- UTF-8 ------------------------------------------------------------------------------------

// One step of strict UTF-8 decoding at `at` (< s.size()). A valid sequence gives its code point
// and length. An invalid one gives valid == false and the length of its maximal prefix that could
// have begun a sequence (at least 1), which is what one U+FFFD replaces.
struct Utf8Step {
  char32_t code_point = 0;
  size_t length = 1;
  bool valid = false;
};
Utf8Step decode_utf8(std::string_view s, size_t at);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut short.
bool valid_utf8(std::string_view s);

// The bytes with every invalid sequence replaced by U+FFFD, one per maximal invalid prefix (as
// web engines decode).
std::string utf8_lossy(std::string_view bytes);

// Whether the code point is a letter or a number: Unicode's general categories L (Lu, Ll, Lt,
// Lm, Lo) and N (Nd, Nl, No), so "é", "事", "①" and "²" are, "_" and emoji are not.
bool is_letter_or_number(char32_t c);

// --- glob patterns ----------------------------------------------------------------------------
//
// A pattern matches the whole subject, character for character (letter case counts). "?"
// matches one character (a UTF-8 code point), "*" any run of characters, "[...]" one character
// of the set ("[a-z]" ranges, "[!...]" the complement; a "]" right after "[" or "[!" is a member,
// and "[*]", "[?]", "[[]", "[]]" match those characters literally). A "[" without its "]" is an
// ordinary character, and so is "\": it escapes nothing.

struct GlobOptions {
  // Path matching: "/" is the separator ("\" is an ordinary character of a name, as on this
  // system); "*", "?" and sets stay within one component; "**" as a whole component matches any
  // number of components (none included); empty and "." components don't count; an absolute
  // pattern matches only absolute subjects and a relative one only relative subjects. Without
  // it the subject is one plain text (a label) and "**" means the same as "*".
  bool path = false;
  // A "." at the start of the subject (of any component, for paths) is matched only by a literal
  // "." in the pattern: never by "*", "?", a set, or "**".
  bool require_literal_leading_dot = false;
};

bool glob_matches(std::string_view pattern, std::string_view subject, const GlobOptions& options = {});

// The pattern that matches exactly `literal`: its "*", "?", "[" and "]" put in sets.
std::string glob_escape(std::string_view literal);

}  // namespace vorlix::text
