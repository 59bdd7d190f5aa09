// The path service's name rules and the event service's name rule, ids and page scripts.
#include <gtest/gtest.h>

#include "channel_test_app.hpp"
#include "vorlix/services/events.hpp"

using channel_test::TestApp;
using channel_test::value_of;

namespace {

// Each case gives a path with its expected basename and extension, where a null pointer means the
// call is refused. The cases show that a final separator or a trailing "." is dropped before the
// last name is taken, that ".." or an empty result is refused, that a single leading dot does not
// start an extension, and that a trailing dot yields an empty extension.
TEST(PathService, BasenameAndExtname) {
  struct Case {
    const char* path;
    const char* base;  // nullptr: refused
    const char* ext;
  } cases[] = {
      {"/pics/Photo.JPG", "Photo.JPG", "JPG"},
      {"/pics/a.tar.gz", "a.tar.gz", "gz"},
      {"/pics/.png", ".png", nullptr},
      {"/pics/README", "README", nullptr},
      {"/pics/photo.", "photo.", ""},
      {"/pics/", "pics", nullptr},
      {"/pics/./", "pics", nullptr},
      {"/pics/..", nullptr, nullptr},
      {"/", nullptr, nullptr},
      {"", nullptr, nullptr},
      {".", nullptr, nullptr},
      {"a..b", "a..b", "b"},
      {"..png", "..png", "png"},
      {"/p/\xE7\x85\xA7\xE7\x89\x87.webp", "\xE7\x85\xA7\xE7\x89\x87.webp", "webp"},
      {"/p/bad\xFF.png", nullptr, nullptr},  // not valid Unicode
  };
  // Both functions run for every case. The value is compared only when both the result and the
  // expectation are present, so a case that wrongly succeeds or fails is reported by the has_value
  // check instead of dereferencing an empty result.
  for (const auto& c : cases) {
    auto b = vorlix::path_basename(c.path);
    auto e = vorlix::path_extname(c.path);
    EXPECT_EQ(b.has_value(), c.base != nullptr) << c.path;
    if (b && c.base) EXPECT_EQ(*b, c.base) << c.path;
    EXPECT_EQ(e.has_value(), c.ext != nullptr) << c.path;
    if (e && c.ext) EXPECT_EQ(*e, c.ext) << c.path;
  }
}

TEST(PathService, ThroughTheChannel) {
  TestApp app;
  // value_of reads the reply's value for both results and refusals. When "ext" matches the end of
  // the basename, that suffix is cut off, so "Photo.JPG" with ".JPG" becomes "Photo".
  EXPECT_EQ(value_of(app.send("plugin:path|basename", R"({"path":"/pics/Photo.JPG"})")), "Photo.JPG");
  EXPECT_EQ(value_of(app.send("plugin:path|basename", R"({"path":"/pics/Photo.JPG","ext":".JPG"})")),
            "Photo");
  // A refused path comes back with the service's message as its value, so it is compared by text.
  EXPECT_EQ(value_of(app.send("plugin:path|basename", R"({"path":"/"})")), "path does not have a basename");
  EXPECT_EQ(value_of(app.send("plugin:path|extname", R"({"path":"/pics/Photo.JPG"})")), "JPG");
  EXPECT_EQ(value_of(app.send("plugin:path|extname", R"({"path":"/pics/README"})")),
            "path does not have an extension");
}

// The expected results show that letters and digits from any script are allowed, along with -, /,
// : and _, and that the empty name is accepted. Spaces, dots, symbols, combining marks, control
// characters and invalid UTF-8 are refused.
TEST(EventService, NameRule) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"host://file-drop", true},
               {"", true},
               {"a_b-c/d:e", true},
               {"\xC3\xA9v\xC3\xA9nement", true},
               {"\xE4\xBA\x8B\xE4\xBB\xB6", true},
               {"\xD9\xA3", true},  // Arabic-Indic digit three (Nd)
               {"step\xE2\x91\xA0", true},  // circled digit one (No)
               {"x\xC2\xB2", true},         // superscript two (No)
               {"e\xCC\x81", false},        // a combining accent (Mn) is no letter
               {"has blank", false},
               {"dot.name", false},
               {"star*", false},
               {"emoji\xF0\x9F\x98\x80", false},
               {"bad\xFF", false},
               {"tab\t", false}};
  // The rule is called directly here. The channel checks below confirm that listen and unlisten
  // apply the same rule to their "event" argument and prefix the reason with the argument and
  // command names.
  for (const auto& c : cases) EXPECT_EQ(vorlix::is_valid_event_name(c.name), c.ok) << c.name;

  TestApp app;
  const std::string reason = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(
      value_of(app.send("plugin:event|listen", R"({"event":"a b","target":{"kind":"Any"},"handler":1})")),
      "invalid args `event` for command `listen`: " + reason);
  EXPECT_EQ(value_of(app.send("plugin:event|unlisten", R"({"event":"a b","eventId":1})")),
            "invalid args `event` for command `unlisten`: " + reason);
}

TEST(EventService, ListenIdsGrowAndRegisterInTheSendingPage) {
  TestApp app;
  // The handler 4000000000 is above the signed 32-bit maximum but fits a uint32_t, and the script
  // below must carry it unchanged.
  const std::string body = R"({"event":"host://file-drop","target":{"kind":"Any"},"handler":4000000000})";
  // The same body sent twice registers two listeners, not one, and each gets its own id.
  auto first = app.send("plugin:event|listen", body);
  auto second = app.send("plugin:event|listen", body);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  uint32_t a = value_of(first).get<uint32_t>(), b = value_of(second).get<uint32_t>();
  EXPECT_GT(b, a);
  EXPECT_EQ(app.listeners().count("host://file-drop"), 2u);
  // Each listen queues one script in the window that sent it, here "main". The script carries the
  // event name, the new id, the target and the handler.
  ASSERT_EQ(app.main_window().scripts.size(), 2u);
  EXPECT_EQ(app.main_window().scripts[0], "window.__VORLIX_INTERNALS__.listen(\"host://file-drop\"," +
                                              std::to_string(a) + ",{\"kind\":\"Any\"},4000000000)");

  // Unknown ids remove nothing and are not refused.
  auto never = app.send("plugin:event|unlisten", R"({"event":"host://file-drop","eventId":4294967295})");
  EXPECT_EQ(never.status, 200);
  EXPECT_EQ(never.body, "null");
  EXPECT_EQ(app.listeners().count("host://file-drop"), 2u);
  // Removing by id a leaves b's listener in place, so the count drops from 2 to 1.
  EXPECT_EQ(
      app.send("plugin:event|unlisten", R"({"event":"host://file-drop","eventId":)" + std::to_string(a) + "}")
          .status,
      200);
  EXPECT_EQ(app.listeners().count("host://file-drop"), 1u);
  // Removes the last listener through the registry directly, without going through the channel.
  app.listeners().remove("host://file-drop", b);
}

TEST(EventService, EmitReachesTheTargetedWindows) {
  TestApp app;
  // A second window makes it possible to show that a window target reaches only "main".
  app.add_window("other");
  auto scripts = [&](const std::string& label) {
    // The cast relies on every window of TestApp being a RecordingWindow, which records the
    // scripts it is asked to run.
    return static_cast<channel_test::RecordingWindow*>(app.get_webview_window(label))->scripts;
  };
  ASSERT_TRUE(vorlix::emit(app, "host://file-drop",
                           {{"paths", {"/a.png"}}, {"position", {{"x", 1.0}, {"y", 2.0}}}},
                           vorlix::EventTarget::window("main")));
  ASSERT_EQ(scripts("main").size(), 1u);
  EXPECT_TRUE(scripts("other").empty());
  // The dispatch script carries the event name, the payload as JSON with the doubles written with
  // a fractional part, and the target as a Window kind with its label.
  EXPECT_EQ(scripts("main")[0],
            "window.__VORLIX_INTERNALS__.dispatch(\"host://file-drop\",{\"paths\":[\"/"
            "a.png\"],\"position\":{\"x\":1.0,"
            "\"y\":2.0}},{\"kind\":\"Window\",\"label\":\"main\"})");
  // A null payload with the any target also reaches "other", so its script count goes from 0 to 1.
  ASSERT_TRUE(vorlix::emit(app, "e", nullptr, vorlix::EventTarget::any()));
  EXPECT_EQ(scripts("other").size(), 1u);
  // A payload that cannot be written as JSON reaches no page.
  EXPECT_FALSE(vorlix::emit(app, "e", std::string("bad\xFF"), vorlix::EventTarget::any()));
  // The refused emit adds nothing, so the count stays at 1.
  EXPECT_EQ(scripts("other").size(), 1u);
}

}  // namespace
