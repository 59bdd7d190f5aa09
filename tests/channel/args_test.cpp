// The byte-array scanner and printer against the generic JSON reader, and argument records, read
// whole and from bodies in pieces (against the reference reader of whole texts).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <tuple>

#include "pieces.hpp"
#include "vorlix/channel/args.hpp"

namespace {

// What the scanner must find in a text, by the generic JSON reader: not JSON; an array of bytes;
// or an array with a value that is not a byte, refused for the first such value. The same text
// as a record's member, in pieces of `piece` bytes, reads as the whole record does.
void expect_scan_agrees(const std::string& text, size_t piece = 1) {
  // Wraps the array as the value of a "data" member, so the same text is also checked inside a
  // whole argument record read in pieces of `piece` bytes; an empty difference string is the
  // expected outcome.
  const std::string record = "{\"data\":" + text + "}";
  EXPECT_EQ(channel_test::difference(record, channel_test::every(piece, record.size())), "") << text;
  std::vector<uint8_t> got;
  // The scan starts at offset 0 and appends the bytes it accepts to `got`; its kind, end and
  // reason are then compared with the generic reader's verdict.
  const vorlix::ByteArrayScan scan = vorlix::scan_byte_array(text, 0, got);
  // With no callback and exceptions turned off, parse returns a discarded value on bad input
  // instead of throwing, so malformed cases need no try block.
  const nlohmann::json generic = nlohmann::json::parse(text, nullptr, false);
  // Valid JSON that is not an array also counts as malformed for the scanner; for example "4" or
  // "{}" must give Malformed.
  if (generic.is_discarded() || !generic.is_array()) {
    EXPECT_EQ(scan.kind, vorlix::ByteArrayScan::Malformed) << text;
    return;
  }
  std::optional<std::string> why;
  // Only the first element that json_to_u8 refuses sets `why`, so the expected reason belongs to
  // the earliest bad value; in "[1,2,256,\"x\"]" it is the reason for 256, not for "x".
  for (const auto& e : generic)
    if (auto byte = vorlix::json_to_u8(e); !why && !byte) why = byte.error().message;
  // A well-formed array must be consumed to its closing bracket whether or not it holds bytes, so
  // `end` equals the text's size.
  EXPECT_EQ(scan.end, text.size()) << text;
  if (why) {
    EXPECT_EQ(scan.kind, vorlix::ByteArrayScan::NotBytes) << text;
    EXPECT_EQ(scan.reason, *why) << text;
  } else {
    // ASSERT leaves this helper when the kind differs, so the byte comparison below runs only
    // after a successful scan.
    ASSERT_EQ(scan.kind, vorlix::ByteArrayScan::Bytes) << text;
    // Turning the bytes back into JSON compares them value by value with the generic array;
    // "[9,99,199,200]" must give the four bytes 9, 99, 199 and 200.
    EXPECT_EQ(nlohmann::json(got), generic) << text;
  }
}

TEST(ByteArrays, PrinterRoundTripsEveryValue) {
  std::vector<uint8_t> all(256);
  // Every byte value from 0 to 255 appears once, in order.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = vorlix::encode_byte_array(all.data(), all.size());
  // The printer must match nlohmann's compact dump exactly, with no blanks, such as
  // "[0,1,2,...,255]".
  EXPECT_EQ(text, nlohmann::json(all).dump());
  std::vector<uint8_t> back;
  auto scan = vorlix::scan_byte_array(text, 0, back);
  ASSERT_EQ(scan.kind, vorlix::ByteArrayScan::Bytes);
  EXPECT_EQ(scan.end, text.size());
  EXPECT_EQ(back, all);
  // A null pointer with length zero is accepted and prints the empty array.
  EXPECT_EQ(vorlix::encode_byte_array(nullptr, 0), "[]");
  // Only the given span is printed: one element at index 7 of `all`, which holds the value 7.
  EXPECT_EQ(vorlix::encode_byte_array(all.data() + 7, 1), "[7]");
}

TEST(ByteArrays, ScannerAgreesWithTheGenericReader) {
  // The cases cover leading zeros, stray commas, every kind of blank, values just above 255,
  // signs, fractions, exponents, literals, nested values and unfinished arrays. Some mix a
  // non-byte value with a later syntax error, as "[256,1 2]" does; that text is malformed, not
  // NotBytes.
  const char* cases[] = {
      "[]",       "[0]",        "[255]",       "[256]",       "[1,2,3]",      "[01]",         "[1,]",
      "[,1]",     "[1 ,2]",     "[ 1]",        "[1",          "[1,2",         "[-1]",         "[1.0]",
      "[1e2]",    "[2555]",     "[12,",        "[\"a\"]",     "[[1]]",        "[9,99,199,200]",
      "[ ]",      "[\n1 ,\t2\r\n]", "[1 2]",   "[,]",         "[1,,2]",       "[-0]",         "[1,\"a\"]",
      "[1,[2,3],{\"a\":1}]",  "[1,[2,]]",  "[true]",      "[tru]",        "[nul]",        "[0x1]",
      "[1.]",     "[.5]",       "[1,2,256,\"x\"]", "[\"\\u00zz\"]", "[256,1 2]",  "[256,01]",
      "[1,true,null,false]",    "[1e400]",  "[256,1e400]",  "[1e5]",  "[9999999999999999999999]",        "[-]",          "[1,-]",
  };
  for (const char* c : cases) expect_scan_agrees(c);

  // Arrays of every layout come back as their bytes.
  std::mt19937 rng(7);
  // JSON's four blank characters, plus the empty run; they are placed before commas, before values
  // and before the closing bracket.
  const char* blanks[] = {"", " ", "\n  ", "\t", "\r\n"};
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 199, so the empty array, with or without blanks inside, is also
    // produced.
    std::vector<uint8_t> v(rng() % 200);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    std::string t = "[";
    for (size_t k = 0; k < v.size(); ++k) {
      // Blanks go before each comma here and before each value on the next line, so every gap
      // between tokens gets exercised.
      if (k) t += std::string(blanks[rng() % 5]) + ",";
      t += blanks[rng() % 5] + std::to_string(v[k]);
    }
    t += std::string(blanks[rng() % 5]) + "]";
    std::vector<uint8_t> back;
    auto scan = vorlix::scan_byte_array(t, 0, back);
    ASSERT_EQ(scan.kind, vorlix::ByteArrayScan::Bytes) << t;
    EXPECT_EQ(back, v) << t;
  }
}

TEST(ByteArrays, LongArraysFindEveryFaultWhereverItSits) {
  // Long enough for the 64-byte bulk part; each fault is tried at every element, so it lands
  // at every offset within a block and across block boundaries, in three layouts.
  std::mt19937 rng(11);
  std::vector<uint8_t> v(120);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  // Fixes 0, 9 and 99 at known places, the edges of the one- and two-digit counts, which random
  // values might not include.
  v[5] = 0;
  v[6] = 9;
  v[7] = 99;
  // Not every entry is a fault: " 1" and "1 " are only blanks and must still read as bytes. The
  // others are malformed or not bytes, and each verdict comes from the generic reader.
  const char* faults[] = {"256", "01",  "00",   "",      "1000", " 1",   "1 ",   "-1",   "1.5", "999",
                          "300", "2555", " , ", "\n",    "1 2",  "\"a\"", "[]",  "true", "1e0", "0 0"};
  // Three separators shift where each element starts, giving 3 × 120 × 20 = 7200 texts in all.
  for (const char* sep : {",", ", ", ",\n  "}) {
    for (size_t i = 0; i < v.size(); ++i) {
      for (const char* f : faults) {
        std::string t = "[";
        for (size_t k = 0; k < v.size(); ++k) {
          if (k) t += sep;
          t += k == i ? std::string(f) : std::to_string(v[k]);
        }
        t += "]";
        // The record form is read in pieces of 7 bytes, so piece edges fall at changing places
        // relative to the elements.
        expect_scan_agrees(t, 7);
      }
    }
  }
}

TEST(ArgumentRecords, FastAndGenericMembersReadAlike) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"path":"/a","data":[1,2,3]})", true},
      {R"( { "data" : [1, 2] , "path" : "/a" } )", true},  // blanks
      {R"({"data":[1,"a",[2]],"path":"/a"})", true},        // an array that is not bytes
      {R"({"p\u0061th":"/a","data":[]})", true},           // escaped key
      {R"({"path":"a]}\"[","data":[0]})", true},
      {R"({"data":[1,2],"data":[3]})", true},  // the last one wins
      {R"({"nested":{"a":[1,{"b":"]"}]},"data":[5]})", true},
      {R"({"data":[1,2]} x)", false},
      {std::string("{\"event\":9\0\0\"x\":0}", 18), false},  // a NUL byte does not end the record
      {std::string("{}\0{", 4), false},
      {std::string("4\0", 2), false},
      {R"({"data":[1,2)", false},
      {R"({"data":tru})", false},
      {R"({"path":"/a",})", false},
      {"{", false},
      {"nope", false},
  };
  for (const auto& c : cases) {
    vorlix::InvokeRequest req;
    req.body = c.body;
    auto a = vorlix::Args::parse(req);
    EXPECT_EQ(a.ok(), c.ok) << c.body;
    // Refused bodies stop here, because the parse on the next line has exceptions on and would
    // throw on them.
    if (!a) continue;
    nlohmann::json generic = nlohmann::json::parse(c.body);
    // nlohmann keeps the last of duplicate keys, so for {"data":[1,2],"data":[3]} find must also
    // give [3].
    for (auto& [k, v] : generic.items()) {
      const nlohmann::json* got = a->find(k);
      ASSERT_NE(got, nullptr) << c.body << " " << k;
      EXPECT_EQ(*got, v) << c.body << " " << k;
    }
  }
}

TEST(ArgumentRecords, ReasonTexts) {
  EXPECT_EQ(vorlix::arg_error("cmd", "key", "why"), "invalid args `key` for command `cmd`: why");
  struct {
    nlohmann::json v;
    const char* text;
  } cases[] = {{5, "invalid type: integer `5`, expected X"},
               {-5, "invalid type: integer `-5`, expected X"},
               {1.5, "invalid type: floating point `1.5`, expected X"},
               {true, "invalid type: boolean `true`, expected X"},
               {nullptr, "invalid type: null, expected X"},
               {"s", "invalid type: string \"s\", expected X"},
               {nlohmann::json::array(), "invalid type: sequence, expected X"},
               {nlohmann::json::object(), "invalid type: map, expected X"}};
  // Each JSON type has its own wording: numbers and booleans appear in backticks, strings in
  // double quotes, and null, arrays and objects give no value at all.
  for (const auto& c : cases) EXPECT_EQ(vorlix::invalid_type_reason(c.v, "X"), c.text);
}

}  // namespace

namespace {

TEST(ArgumentRecords, DeepNestingIsRefusedNotRecursedInto) {
  // Depth 200 must be accepted and 300 refused; the million-bracket case requires the refusal to
  // come without descending level by level.
  for (auto [depth, ok] : {std::pair{200, true}, std::pair{300, false}, std::pair{1000000, false}}) {
    vorlix::InvokeRequest req;
    req.body = "{\"payload\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto a = vorlix::Args::parse(req);
    EXPECT_EQ(a.ok(), ok) << depth;
    // Only refusals have their message checked.
    if (!a) EXPECT_EQ(a.error().message, "the arguments of the request are nested too deeply");
    req.body = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(vorlix::Args::parse(req).ok(), ok) << depth;
  }
}

}  // namespace

// --- records from bodies in pieces --------------------------------------------------------------

namespace {

using channel_test::CutBody;
using channel_test::difference;
using channel_test::every;

// A body with "|" where it is cut (the text itself has none), as the text and the cuts.
std::pair<std::string, std::vector<size_t>> cut_at_bars(std::string_view marked) {
  // `first` collects the text without bars and `second` the offsets of the cuts; "ab|c" gives
  // "abc" and {2}.
  std::pair<std::string, std::vector<size_t>> out;
  for (char c : marked) {
    // A bar records the length of the text so far, which is where the next piece begins; "a||b"
    // gives the repeated offsets {1,1}.
    if (c == '|')
      out.second.push_back(out.first.size());
    else
      out.first.push_back(c);
  }
  return out;
}

TEST(RecordsInPieces, EveryKindOfCutReadsAsTheWholeText) {
  struct {
    const char* kind;
    const char* body;
  } cuts[] = {
      {"inside a number", R"({"path":"/d/a.webp","data":[13|7,80,78]})"},
      {"at a comma", R"({"path":"/d/a.webp","data":[137|,80]})"},
      {"after a comma", R"({"path":"/d/a.webp","data":[137,|80]})"},
      {"at [", R"({"path":"/d/a.webp","data":|[137,80]})"},
      {"after [", R"({"path":"/d/a.webp","data":[|137,80]})"},
      {"at ]", R"({"path":"/d/a.webp","data":[137,80|]})"},
      {"after ]", R"({"path":"/d/a.webp","data":[137,80]|})"},
      {"between key and colon", R"({"path":"/d/a.webp","data"| :[137]})"},
      {"between key and value", R"({"path":"/d/a.webp","data":| [137]})"},
      {"inside the key", R"({"path":"/d/a.webp","da|ta":[137]})"},
      {"inside an escaped key", R"({"path":"/d/a.webp","d\u00|61ta":[137]})"},
      {"inside a string", R"({"path":"/d/a|.webp","data":[1]})"},
      {"after a backslash", R"({"path":"/d/\|"a.webp","data":[1]})"},
      {"inside a \\u escape", R"({"path":"/d/\u00|e9.webp","data":[1]})"},
      {"inside a UTF-8 sequence", "{\"path\":\"/d/\xc3|\xa9.webp\",\"data\":[1]}"},
      {"inside blanks", "{ \"path\" : \"/d/a.webp\" ,  | \"data\" : [ 137 , |\n 80 \t|\r\n ] }"},
      {"inside a value that is not a byte", R"({"data":[1,"a|b",2]})"},
      {"inside a nested value", R"({"data":[1,{"a":[|2]}],"path":"/a"})"},
      {"inside a literal", R"({"data":[1,tr|ue]})"},
      {"inside a fraction", R"({"data":[1.|5]})"},
      {"inside a number above 255", R"({"data":[25|6]})"},
      {"inside a four-digit number", R"({"data":[100|0]})"},
      {"inside an options record", R"({"path":"/a","options":{"app|end":true},"data":[1]})"},
      {"inside trailing blanks", "{\"data\":[1]} | \n"},
      {"before trailing text", R"({"data":[1]} | x)"},
      {"inside a record that is not JSON", R"({"data":[1,2|})"},
      {"inside a payload that is not a record", R"([1,2,|3])"},
  };
  // Each case is read twice: cut only at its bars, then one byte at a time.
  for (const auto& c : cuts) {
    auto [body, at] = cut_at_bars(c.body);
    EXPECT_EQ(difference(body, at), "") << c.kind << ": " << c.body;
    EXPECT_EQ(difference(body, every(1, body.size())), "") << c.kind << " in pieces of one byte";
  }
}

TEST(RecordsInPieces, EveryCutOfEveryBodyReadsAsTheWholeText) {
  // 300 levels of nesting inside "data", the depth the depth test expects to be refused.
  const std::string deep = "{\"data\":[1," + std::string(300, '[') + std::string(300, ']') + "]}";
  // Deep nesting followed by a malformed literal, so whichever fault is reported must be the same
  // for pieces as for the whole text.
  const std::string just_deep_enough = "{\"o\":" + std::string(256, '[') + std::string(256, ']') + ",\"x\":tru}";
  // Bodies range from empty and blank-only texts through duplicate keys, arrays that are not
  // bytes, NUL bytes and trailing text to unfinished records and scalars.
  const std::string bodies[] = {
      "",
      " \n\t ",
      "{}",
      " { } ",
      R"({"path":"/d/a.webp","data":[137,80,78,71,13,10,26,10]})",
      R"({"data":[],"path":"/a"})",
      R"({"data":[ ],"path":"/a"})",
      R"({"data":[1,2],"data":[3]})",
      R"({"data":[1,2],"data":"x"})",
      R"({"data":"x","data":[4,5]})",
      R"({"data":[1,2],"data":[1,256]})",
      R"({"data":[1,"a",[2],{"b":"]"}],"path":"/a"})",
      R"({"data":[-0]})",
      R"({"data":[1e400]})",
      R"({"data":[256,1e400]})",
      R"({"data":[0,00]})",
      R"({"data":null})",
      R"({"data":{"0":1}})",
      R"({"event":"host://file-drop","target":{"kind":"Any"},"handler":4294967295})",
      R"({"p\u0061th":"/a","\u00e9":1,"data":[9]})",
      R"({"path":"a]}\"[","data":[0]})",
      R"({"nested":{"a":[1,{"b":"]"}]},"data":[5]})",
      R"({"payload":[["a"],{"b":[1,2]}],"payload2":[1,[2,]]})",
      R"({"data":[1,2]} x)",
      R"({"data":[1,2)",
      R"({"data":[1,2,]})",
      R"({"data":[,1]})",
      R"({"data":[1 2]})",
      R"({"data":tru})",
      R"({"path":"/a",})",
      R"({"path" "/a"})",
      R"({"path":})",
      R"({"path":"/a")",
      R"({"path":"/a)",
      R"({"a":1}{)",
      "{",
      "nope",
      "[1,2,3]",
      "[1,2,3] x",
      "\"text\"",
      "4",
      std::string("{\"event\":9\0\0\"x\":0}", 18),
      std::string("{\"data\":[1,2\0]}", 15),
      std::string("{}\0{", 4),
      std::string("4\0", 2),
      std::string("\"a\0\"", 4),
      deep,
      just_deep_enough,
      std::string(300, '[') + std::string(300, ']'),
      "[\"" + std::string(300, '[') + "\"]",
  };
  std::mt19937 rng(3);
  for (const std::string& body : bodies) {
    // Every single cut point is tried, including 0 and body.size(), which leave an empty first or
    // last piece.
    for (size_t at = 0; at <= body.size(); ++at) EXPECT_EQ(difference(body, {at}), "") << body << " cut at " << at;
    EXPECT_EQ(difference(body, every(1, body.size())), "") << body << " in pieces of one byte";
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> at;
      // Random pieces of 1 to 9 bytes; the first cut is always at 0.
      for (size_t i = 0; i < body.size(); i += 1 + rng() % 9) at.push_back(i);
      EXPECT_EQ(difference(body, at), "") << body << " in random pieces";
    }
  }
  // The third argument selects the raw-body reading, checked here once with a cut after 3 bytes.
  EXPECT_EQ(difference(R"({"data":[1,2]})", {3}, true), "") << "a raw body";
}

// Long arrays go through the bulk part of the scanner, which stops short of a piece's end: the
// values there are read on their own or wait for the next piece.
TEST(RecordsInPieces, LongArraysReadAsTheWholeTextInPiecesOfEverySize) {
  std::mt19937 rng(5);
  std::vector<uint8_t> v(3000);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  // nullptr leaves the array without a fault.
  const char* faults[] = {nullptr, "256", "1.5", "\"a\"", "[1]", "01", "", "1 2", "-1"};
  for (const char* sep : {",", ", ", ",\n  "}) {
    for (const char* fault : faults) {
      // Each layout and fault puts the fault at one random position, which the fixed seed keeps
      // the same from run to run.
      const size_t at = rng() % v.size();
      std::string array = "[";
      for (size_t k = 0; k < v.size(); ++k) {
        if (k) array += sep;
        array += fault && k == at ? std::string(fault) : std::to_string(v[k]);
      }
      array += "]";
      // The array appears twice, under "data" and again as the last member, so a long array is
      // read both between members and right before the record's end.
      const std::string body = "{\"path\":\"/d/a.webp\",\"data\":" + array + ",\"more\":" + array + "}";
      // The sizes from 63 to 69 sit around the 64-byte block; the body is only a few tens of
      // kilobytes, so 65536 and 100000 hand it over in one piece.
      for (size_t piece : {1, 2, 3, 7, 63, 64, 65, 67, 68, 69, 100, 4096, 8192, 65536, 100000}) {
        EXPECT_EQ(difference(body, every(piece, body.size())), "")
            << "layout \"" << sep << "\", fault " << (fault ? fault : "none") << ", pieces of " << piece;
      }
      std::vector<size_t> cuts;
      // Random cuts between 1 and 200 bytes apart.
      for (size_t i = 0; i < body.size(); i += 1 + rng() % 200) cuts.push_back(i);
      EXPECT_EQ(difference(body, cuts), "") << "layout \"" << sep << "\", random pieces";
    }
  }
}

TEST(RecordsInPieces, AStreamedMemberGoesToItsSinkOnly) {
  struct {
    const char* body;
    int begins;
    std::vector<uint8_t> sink;
    std::string path_seen;  // the path the sink was asked for with, at its last array
  } cases[] = {
      {R"({"path":"/d/a.webp","data":[1,2,3]})", 1, {1, 2, 3}, "/d/a.webp"},
      {R"({"path":"/d/a.webp","data":[1,2],"data":[3]})", 2, {3}, "/d/a.webp"},
      {R"({"data":[1,2],"path":"/d/a.webp","data":[3,4]})", 2, {3, 4}, "/d/a.webp"},
      {R"({"data":[1,2]})", 1, {1, 2}, ""},
      {R"({"path":"/d/a.webp","data":"x"})", 0, {}, ""},
  };
  for (const auto& c : cases) {
    vorlix::InvokeRequest req;
    // The body is handed out 3 bytes at a time.
    CutBody body(c.body, every(3, std::strlen(c.body)));
    req.stream = &body;
    channel_test::KeepingSink sink;
    std::string path_seen;
    // The callback runs at each array of the member and sees the record read so far. `path_seen`
    // keeps "" when no path has come yet, as in the fourth case; in the third case the path
    // arrives between the two arrays, so the second call sees it.
    vorlix::StreamedMember data{"data", [&](const vorlix::Args& so_far) -> vorlix::ByteSink& {
                                  path_seen = so_far.string("write_file", "path").ok()
                                                  ? so_far.string("write_file", "path").value()
                                                  : "";
                                  return sink;
                                }};
    auto args = vorlix::Args::parse(req, &data);
    ASSERT_TRUE(args.ok()) << c.body;
    EXPECT_EQ(sink.begins, c.begins) << c.body;
    EXPECT_EQ(sink.bytes, c.sink) << c.body;
    EXPECT_EQ(path_seen, c.path_seen) << c.body;
    // The member counts as present either way; once it has been streamed, find gives null, bytes
    // fails and streamed_bytes reports what the sink got, such as 2 for [3,4].
    EXPECT_TRUE(args->has("data")) << c.body;
    if (c.begins) {
      EXPECT_EQ(args->find("data"), nullptr) << c.body;
      EXPECT_FALSE(args->bytes("write_file", "data").ok()) << c.body << ": the record has no bytes";
      EXPECT_EQ(args->streamed_bytes("write_file", "data").value(), c.sink.size()) << c.body;
    }
  }
}

TEST(RecordsInPieces, AFailingReadIsTheRefusal) {
  // The two trailing blanks leave room for a failure after the record but before the end of the
  // body.
  const std::string body = R"({"path":"/d/a.webp","data":[137,80,78,71]}  )";
  // An unfinished record padded with 100 blanks, so the failure at size - 10 falls inside the
  // padding.
  const std::string not_json = R"({"path":"/d/a.webp","data":[137,80)" + std::string(100, ' ');
  struct {
    const char* where;
    // A reference to `body` or `not_json`, both of which outlive the cases.
    const std::string& text;
    size_t fail_at;
  } cases[] = {
      {"before the first byte", body, 0},
      {"inside the key", body, 4},
      {"inside the path", body, 12},
      {"inside the array", body, 32},
      {"in the blanks after the record", body, body.size() - 1},
      {"after the last byte, instead of the end", body, body.size()},
      {"after the text has shown that it is not JSON", not_json, not_json.size() - 10},
  };
  for (const auto& c : cases) {
    for (bool streaming : {false, true}) {
      // Pieces of 1 and 5 bytes, and the whole text in a single piece.
      for (size_t piece : {size_t{1}, size_t{5}, c.text.size()}) {
        CutBody pieces(c.text, every(piece, c.text.size()), c.fail_at);
        vorlix::InvokeRequest req;
        req.stream = &pieces;
        channel_test::KeepingSink sink;
        vorlix::StreamedMember data{"data", [&](const vorlix::Args&) -> vorlix::ByteSink& { return sink; }};
        auto args = vorlix::Args::parse(req, streaming ? &data : nullptr);
        ASSERT_FALSE(args.ok()) << c.where;
        // Whatever had been read before it, the refusal carries the failed read's own message, not
        // a parse error.
        EXPECT_EQ(args.error().message, CutBody::kFailure) << c.where << ", pieces of " << piece;
        // After the failure, the reader must not read again.
        EXPECT_FALSE(pieces.read_after_end()) << c.where;
      }
    }
  }
}

TEST(RecordsInPieces, TextBodiesHandOutPiecesOfTheirSize) {
  const std::string text = "0123456789";
  // With piece 0 each read gives what was asked (4, 4, 2); piece 3 caps an ask of 4; an ask of 16
  // with piece 100 gets all 10 at once. Every sequence ends with a read of 0.
  for (auto [piece, asked, sizes] : {std::tuple{size_t{0}, size_t{4}, std::vector<size_t>{4, 4, 2, 0}},
                                     std::tuple{size_t{3}, size_t{4}, std::vector<size_t>{3, 3, 3, 1, 0}},
                                     std::tuple{size_t{100}, size_t{16}, std::vector<size_t>{10, 0}}}) {
    vorlix::TextBody body(text, piece);
    std::string back;
    std::vector<size_t> got;
    // Large enough for the biggest ask, 16.
    char buf[16];
    for (;;) {
      auto n = body.read(buf, asked);
      ASSERT_TRUE(n.ok());
      got.push_back(n.value());
      back.append(buf, n.value());
      if (n.value() == 0) break;
    }
    EXPECT_EQ(got, sizes) << "pieces of " << piece;
    EXPECT_EQ(back, text);
  }
}

// A body made on the fly: {"path":...,"data":[255,255,...,0]} with `count` values, in pieces of
// 8 KiB, as the web view hands out a request body.
class GeneratedBody final : public vorlix::BodySource {
 public:
  explicit GeneratedBody(size_t count) : count_(count) {}
  vorlix::Result<size_t> read(char* buf, size_t n) override {
    // Each read hands out at most 8192 bytes, however much is asked.
    n = std::min<size_t>(n, 8192);
    size_t got = 0;
    while (got < n) {
      // Once the current chunk is used up, the next one is made: the head once, then the values.
      if (at_ == pending_.size()) {
        if (!head_) {
          pending_ = R"({"path":"/d/big.webp","data":[)";
          head_ = true;
        } else if (made_ < count_) {
          // The increment comes first: for count 3, made_ becomes 1 and 2 for "255,", then 3 for
          // "0]}", which gives the values 255, 255, 0.
          pending_ = ++made_ < count_ ? "255," : "0]}";
        } else {
          // With nothing left, the read returns what it has; every later read returns 0.
          break;
        }
        at_ = 0;
      }
      // Copies as much of the pending chunk as fits in what is left of the request.
      const size_t k = std::min(n - got, pending_.size() - at_);
      std::memcpy(buf + got, pending_.data() + at_, k);
      got += k;
      at_ += k;
    }
    return got;
  }

 private:
  size_t count_;
  size_t made_ = 0;
  bool head_ = false;
  // The chunk being handed out; `at_` is how far into it the reads have gone.
  std::string pending_;
  size_t at_ = 0;
};

size_t heap_in_use() {
  // glibc's mallinfo2: uordblks counts bytes in allocated arena chunks and hblkhd bytes in mmapped
  // blocks, so the sum also covers large allocations.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(RecordsInPieces, AStreamedFileIsNeverHeldWhole) {
  // 16 million values: 64 MB of body text. While the bytes go by, the heap holds the reader's
  // window and little else.
  constexpr size_t kCount = 16 * 1000 * 1000;
  struct Counting final : vorlix::ByteSink {
    void begin() override {}
    void write(const uint8_t* data, size_t n) override {
      // Value index count + i: every value except the last, at kCount - 1, must be 255 and the
      // last must be 0, as GeneratedBody makes them.
      for (size_t i = 0; i < n; ++i) wrong += data[i] != (count + i + 1 < kCount ? 255 : 0);
      count += n;
      // The peak is sampled at each write, so heap that grew with the body would show up.
      peak = std::max(peak, heap_in_use());
    }
    size_t count = 0, wrong = 0, peak = 0;
  } sink;
  GeneratedBody body(kCount);
  vorlix::InvokeRequest req;
  req.stream = &body;
  const size_t before = heap_in_use();
  vorlix::StreamedMember data{"data", [&](const vorlix::Args&) -> vorlix::ByteSink& { return sink; }};
  auto args = vorlix::Args::parse(req, &data);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->streamed_bytes("write_file", "data").value(), kCount);
  EXPECT_EQ(sink.count, kCount);
  EXPECT_EQ(sink.wrong, 0u);
  // Growth over the starting heap must stay under 1 MiB; std::min keeps the subtraction from
  // wrapping when the peak is below the start.
  EXPECT_LT(sink.peak - std::min(sink.peak, before), size_t{1} << 20) << "bytes of heap while reading";
}

}  // namespace
