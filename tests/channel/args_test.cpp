// The byte-array scanner and printer against the generic JSON reader, and argument records.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "vorlix/channel/args.hpp"

namespace {

// What the scanner must find in a text, by the generic JSON reader: not JSON; an array of bytes;
// or an array with a value that is not a byte, refused for the first such value.
void expect_scan_agrees(const std::string& text) {
  std::vector<uint8_t> got;
  const vorlix::ByteArrayScan scan = vorlix::scan_byte_array(text, 0, got);
  const nlohmann::json generic = nlohmann::json::parse(text, nullptr, false);
  if (generic.is_discarded() || !generic.is_array()) {
    EXPECT_EQ(scan.kind, vorlix::ByteArrayScan::Malformed) << text;
    return;
  }
  std::optional<std::string> why;
  for (const auto& e : generic)
    if (auto byte = vorlix::json_to_u8(e); !why && !byte) why = byte.error().message;
  EXPECT_EQ(scan.end, text.size()) << text;
  if (why) {
    EXPECT_EQ(scan.kind, vorlix::ByteArrayScan::NotBytes) << text;
    EXPECT_EQ(scan.reason, *why) << text;
  } else {
    ASSERT_EQ(scan.kind, vorlix::ByteArrayScan::Bytes) << text;
    EXPECT_EQ(nlohmann::json(got), generic) << text;
  }
}

TEST(ByteArrays, PrinterRoundTripsEveryValue) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = vorlix::encode_byte_array(all.data(), all.size());
  EXPECT_EQ(text, nlohmann::json(all).dump());
  std::vector<uint8_t> back;
  auto scan = vorlix::scan_byte_array(text, 0, back);
  ASSERT_EQ(scan.kind, vorlix::ByteArrayScan::Bytes);
  EXPECT_EQ(scan.end, text.size());
  EXPECT_EQ(back, all);
  EXPECT_EQ(vorlix::encode_byte_array(nullptr, 0), "[]");
  EXPECT_EQ(vorlix::encode_byte_array(all.data() + 7, 1), "[7]");
}

TEST(ByteArrays, ScannerAgreesWithTheGenericReader) {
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
  const char* blanks[] = {"", " ", "\n  ", "\t", "\r\n"};
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> v(rng() % 200);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    std::string t = "[";
    for (size_t k = 0; k < v.size(); ++k) {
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
  v[5] = 0;
  v[6] = 9;
  v[7] = 99;
  const char* faults[] = {"256", "01",  "00",   "",      "1000", " 1",   "1 ",   "-1",   "1.5", "999",
                          "300", "2555", " , ", "\n",    "1 2",  "\"a\"", "[]",  "true", "1e0", "0 0"};
  for (const char* sep : {",", ", ", ",\n  "}) {
    for (size_t i = 0; i < v.size(); ++i) {
      for (const char* f : faults) {
        std::string t = "[";
        for (size_t k = 0; k < v.size(); ++k) {
          if (k) t += sep;
          t += k == i ? std::string(f) : std::to_string(v[k]);
        }
        t += "]";
        expect_scan_agrees(t);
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
    if (!a) continue;
    nlohmann::json generic = nlohmann::json::parse(c.body);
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
  for (const auto& c : cases) EXPECT_EQ(vorlix::invalid_type_reason(c.v, "X"), c.text);
}

}  // namespace

namespace {

TEST(ArgumentRecords, DeepNestingIsRefusedNotRecursedInto) {
  for (auto [depth, ok] : {std::pair{200, true}, std::pair{300, false}, std::pair{1000000, false}}) {
    vorlix::InvokeRequest req;
    req.body = "{\"payload\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto a = vorlix::Args::parse(req);
    EXPECT_EQ(a.ok(), ok) << depth;
    if (!a) EXPECT_EQ(a.error().message, "the arguments of the request are nested too deeply");
    req.body = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(vorlix::Args::parse(req).ok(), ok) << depth;
  }
}

}  // namespace
