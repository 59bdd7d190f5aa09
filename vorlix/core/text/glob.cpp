#include <vector>

#include "text/text.hpp"

namespace vorlix::text {

namespace {

// A character of a pattern or a subject: a code point, or for a byte that is not valid UTF-8 a
// value above the code-point range, so that it matches only itself.
using Char = char32_t;
constexpr Char kInvalidByteBase = 0x110000;

// Paths of this system: "/" is the one separator; "\" is an ordinary character of a name.
bool is_separator(char c) { return c == '/'; }

// The characters of a text.
std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    if (step.valid) {
      out.push_back(step.code_point);
      i += step.length;
    } else {
      out.push_back(kInvalidByteBase + static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

// Where the set that opens at p[at] == '[' ends (the index of its "]"), or npos when it never
// closes and the "[" is an ordinary character.
size_t set_end(std::string_view p, size_t at) {
  size_t j = at + 1;
  if (j < p.size() && p[j] == '!') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is a member
  const size_t close = p.find(']', j);
  return close;
}

struct Token {
  enum Kind { Literal, Any, Star, Set };
  explicit Token(Kind k, Char ch = 0) : kind(k), c(ch) {}
  Kind kind;
  Char c;
  bool negated = false;
  std::vector<std::pair<Char, Char>> ranges;  // inclusive
};

std::vector<Token> tokens_of(std::string_view p) {
  std::vector<Token> out;
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '*') {
      if (out.empty() || out.back().kind != Token::Star) out.emplace_back(Token::Star);
      ++i;
      continue;
    }
    if (c == '?') {
      out.emplace_back(Token::Any);
      ++i;
      continue;
    }
    if (c == '[') {
      const size_t end = set_end(p, i);
      if (end != std::string_view::npos) {
        Token t(Token::Set);
        size_t j = i + 1;
        if (p[j] == '!') {
          t.negated = true;
          ++j;
        }
        const std::vector<Char> members = chars_of(p.substr(j, end - j));
        for (size_t k = 0; k < members.size(); ++k) {
          if (k + 2 < members.size() && members[k + 1] == '-') {
            t.ranges.emplace_back(members[k], members[k + 2]);
            k += 2;
          } else {
            t.ranges.emplace_back(members[k], members[k]);
          }
        }
        out.push_back(std::move(t));
        i = end + 1;
        continue;
      }
    }
    const Utf8Step step = decode_utf8(p, i);
    out.emplace_back(Token::Literal, step.valid ? step.code_point : kInvalidByteBase + static_cast<unsigned char>(c));
    i += step.valid ? step.length : 1;
  }
  return out;
}

bool in_set(const Token& t, Char c) {
  bool hit = false;
  for (const auto& [lo, hi] : t.ranges) hit = hit || (c >= lo && c <= hi);
  return hit != t.negated;
}

bool token_takes(const Token& t, Char c) {
  switch (t.kind) {
    case Token::Literal:
      return t.c == c;
    case Token::Any:
      return true;
    case Token::Set:
      return in_set(t, c);
    case Token::Star:
      return false;
  }
  return false;
}

// One text against one run of tokens in which "*" never meets a separator (a label, or one
// component of a path). Every token but "*" takes exactly one character, so going back to the
// last "*" seen is enough.
bool match_text(const std::vector<Token>& p, std::string_view subject, const GlobOptions& o) {
  const std::vector<Char> s = chars_of(subject);
  if (o.require_literal_leading_dot && !s.empty() && s[0] == '.' &&
      (p.empty() || p[0].kind != Token::Literal || p[0].c != '.'))
    return false;
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi].kind == Token::Star) {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && token_takes(p[pi], s[si])) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == Token::Star) ++pi;
  return pi == p.size();
}

// The components of a path, without empty and "." ones; a set in a pattern is never cut at a
// separator it holds.
std::vector<std::string_view> components_of(std::string_view s, bool pattern, bool* absolute) {
  std::vector<std::string_view> out;
  *absolute = !s.empty() && is_separator(s[0]);
  size_t start = 0;
  auto flush = [&](size_t end) {
    const std::string_view c = s.substr(start, end - start);
    if (!c.empty() && c != ".") out.push_back(c);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (pattern && s[i] == '[') {
      const size_t end = set_end(s, i);
      if (end != std::string_view::npos) i = end;
      continue;
    }
    if (is_separator(s[i])) {
      flush(i);
      start = i + 1;
    }
  }
  flush(s.size());
  return out;
}

bool match_path(std::string_view pattern, std::string_view subject, const GlobOptions& o) {
  bool pattern_absolute = false, subject_absolute = false;
  const auto pc = components_of(pattern, true, &pattern_absolute);
  const auto sc = components_of(subject, false, &subject_absolute);
  if (pattern_absolute != subject_absolute) return false;

  std::vector<std::vector<Token>> tokens;
  std::vector<bool> recursive;
  for (std::string_view c : pc) {
    recursive.push_back(c == "**");
    tokens.push_back(recursive.back() ? std::vector<Token>{} : tokens_of(c));
  }
  // reach[si]: the components from si on match the pattern components from pi on; filled from
  // the last pattern component back, so that "**" costs one pass however many there are.
  const size_t n = sc.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[n] = 1;
  for (size_t pi = pc.size(); pi-- > 0;) {
    next.assign(n + 1, 0);
    if (recursive[pi]) {
      next[n] = reach[n];
      for (size_t si = n; si-- > 0;) {
        const bool hidden = o.require_literal_leading_dot && sc[si][0] == '.';
        next[si] = reach[si] || (!hidden && next[si + 1]);
      }
    } else {
      for (size_t si = 0; si < n; ++si) next[si] = reach[si + 1] && match_text(tokens[pi], sc[si], o);
    }
    reach.swap(next);
  }
  return reach[0] != 0;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view subject, const GlobOptions& options) {
  if (options.path) return match_path(pattern, subject, options);
  return match_text(tokens_of(pattern), subject, options);
}

std::string glob_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out.push_back('[');
      out.push_back(c);
      out.push_back(']');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vorlix::text
