/*
 * Finds where JSON values end inside a text window: blanks, strings, nested arrays and records,
 * and runs of scalar characters, refilling the window whenever a value reaches its end. It also
 * grows the byte-array scanner's vector output.
 */
#include "json_text.hpp"

#include <algorithm>

namespace vorlix::json_text {

int TextWindow::peek_past_blanks() {
  for (;;) {
    while (pos < len && is_ws(data[pos])) ++pos;
    if (pos < len) return static_cast<unsigned char>(data[pos]);
    if (!refill()) return -1;
  }
}

namespace {

// Appends data[pos..to) to out and takes it.
void take(TextWindow& w, size_t to, std::string& out) {
  out.append(w.data + w.pos, to - w.pos);
  w.pos = to;
}

}  // namespace

bool take_string(TextWindow& w, std::string& out) {
  // Starts past the opening quote; `escaped` lives across refills, so a backslash ending one piece
  // still skips the next byte.
  size_t i = w.pos + 1;
  bool escaped = false;
  for (;;) {
    for (; i < w.len; ++i) {
      if (escaped) {
        escaped = false;
      } else if (w.data[i] == '\\') {
        escaped = true;
      } else if (w.data[i] == '"') {
        take(w, i + 1, out);
        return true;
      }
    }
    // Everything read so far is taken first, so after the refill the unread bytes begin at the new
    // pos.
    take(w, w.len, out);
    if (!w.refill()) return false;
    i = w.pos;
  }
}

bool take_value(TextWindow& w, std::string& out) {
  if (w.pos >= w.len && !w.refill()) return true;  // an empty run at the end
  const char c = w.data[w.pos];
  if (c == '"') return take_string(w, out);
  if (c == '{' || c == '[') {
    Nesting nesting;
    size_t i = w.pos;
    for (;;) {
      for (; i < w.len; ++i) {
        const char d = w.data[i];
        nesting.step(d);
        if (nesting.deep) {
          take(w, i + 1, out);
          return false;
        }
        if (!nesting.in_string && (d == '}' || d == ']') && nesting.depth == 0) {
          take(w, i + 1, out);
          return true;
        }
      }
      take(w, w.len, out);
      if (!w.refill()) return false;
      i = w.pos;
    }
  }
  // A number or literal: only its own alphabet (a NUL byte, for one, would end the generic
  // reader's input early).
  auto scalar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.';
  };
  for (;;) {
    const size_t end = static_cast<size_t>(std::find_if_not(w.data + w.pos, w.data + w.len, scalar) - w.data);
    take(w, end, out);
    // A run that stops before the window's end is whole; one reaching it may go on in the next
    // piece.
    if (end < w.len || !w.refill()) return true;
  }
}

uint8_t* VectorOutput::room(size_t text) {
  // Room is counted after the count_ committed bytes; for example, 100 text bytes ask for 50 + 1 +
  // 64 = 115 more.
  const size_t need = count_ + room_for(text);
  if (out_.size() < need) out_.resize(need);
  return out_.data() + count_;
}

}  // namespace vorlix::json_text
