// The byte-array scanner and printer against the generic JSON reader, and argument records.
#include <gtest/gtest.h>

#include <random>

#include "vorlix/args.hpp"

namespace {

TEST(ByteArrays, PrinterRoundTripsEveryValue) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = vorlix::encode_byte_array(all.data(), all.size());
  EXPECT_EQ(text, nlohmann::json(all).dump());
  std::vector<uint8_t> back;
  ASSERT_EQ(vorlix::scan_byte_array(text, 0, back), text.size());
  EXPECT_EQ(back, all);
  EXPECT_EQ(vorlix::encode_byte_array(nullptr, 0), "[]");
  EXPECT_EQ(vorlix::encode_byte_array(all.data() + 7, 1), "[7]");
}

TEST(ByteArrays, ScannerAgreesWithTheGenericReader) {
  // Everything the scanner takes must read the same generically; what it declines is left to the
  // generic reader (blanks, leading zeros, values out of range, non-numbers).
  const char* cases[] = {"[]",    "[0]",    "[255]", "[256]",   "[1,2,3]", "[01]",          "[1,]",
                         "[,1]",  "[1 ,2]", "[ 1]",  "[1",      "[1,2",    "[-1]",          "[1.0]",
                         "[1e2]", "[2555]", "[12,",  "[\"a\"]", "[[1]]",   "[9,99,199,200]"};
  for (const char* c : cases) {
    std::vector<uint8_t> got;
    auto end = vorlix::scan_byte_array(c, 0, got);
    nlohmann::json generic = nlohmann::json::parse(c, nullptr, false);
    bool generic_bytes = generic.is_array();
    for (const auto& e : generic)
      generic_bytes = generic_bytes && e.is_number_unsigned() && e.get<uint64_t>() <= 255;
    if (end) {
      EXPECT_TRUE(generic_bytes) << c;
      EXPECT_EQ(*end, std::strlen(c)) << c;
      EXPECT_EQ(nlohmann::json(got), generic) << c;
    } else {
      bool canonical = generic_bytes && generic.dump() == c;
      EXPECT_FALSE(canonical) << "the scanner declined a canonical byte array: " << c;
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> v(rng() % 64);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    std::string t = vorlix::encode_byte_array(v.data(), v.size());
    std::vector<uint8_t> back;
    ASSERT_TRUE(vorlix::scan_byte_array(t, 0, back));
    EXPECT_EQ(back, v);
  }
}

TEST(ByteArrays, LongArraysDeclineEveryFaultWhereverItSits) {
  // Long enough for the 64-byte bulk part; each fault is tried at every element, so it lands
  // at every offset within a block and across block boundaries.
  std::mt19937 rng(11);
  std::vector<uint8_t> v(120);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  v[5] = 0;
  v[6] = 9;
  v[7] = 99;
  const char* faults[] = {"256", "01", "00", "", "1000", " 1", "1 ", "-1", "1.5", "999", "300", "2555"};
  for (size_t i = 0; i < v.size(); ++i) {
    for (const char* f : faults) {
      std::string t = "[";
      for (size_t k = 0; k < v.size(); ++k) {
        if (k) t += ",";
        t += k == i ? std::string(f) : std::to_string(v[k]);
      }
      t += "]";
      std::vector<uint8_t> out;
      EXPECT_FALSE(vorlix::scan_byte_array(t, 0, out)) << "fault " << f << " at element " << i;
    }
    // And the value itself at that place reads back.
    std::string t = vorlix::encode_byte_array(v.data(), v.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(vorlix::scan_byte_array(t, 0, out));
    EXPECT_EQ(out, v);
  }
}

TEST(ArgumentRecords, FastAndGenericMembersReadAlike) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"path":"/a","data":[1,2,3]})", true},
      {R"( { "data" : [1, 2] , "path" : "/a" } )", true},  // blanks: generic path
      {R"({"p\u0061th":"/a","data":[]})", true},           // escaped key
      {R"({"path":"a]}\"[","data":[0]})", true},
      {R"({"data":[1,2],"data":[3]})", true},  // the last one wins
      {R"({"nested":{"a":[1,{"b":"]"}]},"data":[5]})", true},
      {R"({"data":[1,2]} x)", false},
      {std::string("{\"event\":9\0\0\"x\":0}", 18), false},  // a NUL byte does not end the record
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
