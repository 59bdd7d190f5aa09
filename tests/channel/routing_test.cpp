// The router and the access check: which requests reach which handler, and every refusal text.
#include <gtest/gtest.h>

#include <cstdio>

#include "channel_test_app.hpp"

using channel_test::TestApp;
using channel_test::value_of;

namespace {

// One table row: the command key, request body, Origin header, window label, expected status and
// reply value, and the content type of the request.
struct RouteCase {
  const char* name;
  std::string key;
  std::string body;
  std::string origin;
  std::string window;
  int status;
  nlohmann::json expected;  // the reply value, or the refusal text
  // Raw byte bodies use "application/octet-stream" instead, which makes the reader treat the body
  // as a bytes payload.
  std::string content_type = "application/json";
};

// The only origin classify_origin treats as local (see OnlyTheApplicationOriginIsLocal); it is
// also the expected Allow-Origin when a row sends no origin.
const std::string kApp = "vorlix://localhost";
// What the program's own greet handler appends after the name.
const std::string kGreetTail = "! You've been greeted from the host's own code!";

class Routing : public ::testing::TestWithParam<RouteCase> {};

// Each row runs against a fresh TestApp, so no state carries over between rows.
TEST_P(Routing, AnswersOrRefuses) {
  const RouteCase& c = GetParam();
  TestApp app;
  vorlix::HttpResponse r = app.send(c.key, c.body, c.origin, c.window, c.content_type);
  EXPECT_EQ(r.status, c.status) << r.body;
  // For a refusal, the value compared is the refusal text.
  EXPECT_EQ(value_of(r), c.expected);
  // Asserted first so the dereference below cannot touch a null header.
  ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
  // readable by the frame that sent it
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), c.origin.empty() ? kApp : c.origin);
  // a reply is JSON; a refusal is plain text (holding the JSON string form)
  ASSERT_NE(r.header("Content-Type"), nullptr);
  // Every non-200 status in the table is a refusal.
  EXPECT_EQ(*r.header("Content-Type"), c.status == 200 ? "application/json" : "text/plain");
}

// The refusal text for a key the permission set does not grant.
std::string not_allowed(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

// Rows show that a granted key is refused from any origin other than exact kApp, or from a window
// other than "main". Bare keys go to the program's handler without a permission check, so "greet"
// succeeds even from a remote page. A granted key may still be refused by its service. Test names
// come from the name field.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        // plugin commands the permission set does not grant
        RouteCase{"UnknownServiceCommand", "plugin:fs|frobnicate", "{}", kApp, "main", 400,
                  not_allowed("plugin:fs|frobnicate")},
        RouteCase{"UnknownService", "plugin:nosuch|thing", "{}", kApp, "main", 400,
                  not_allowed("plugin:nosuch|thing")},
        RouteCase{"WebviewDevtools", "plugin:webview|internal_toggle_devtools", "{}", kApp, "main", 400,
                  not_allowed("plugin:webview|internal_toggle_devtools")},
        RouteCase{"ShellExecute", "plugin:shell|execute", R"({"program":"sh"})", kApp, "main", 400,
                  not_allowed("plugin:shell|execute")},
        RouteCase{"KeyWithoutBar", "plugin:path", "{}", kApp, "main", 400, not_allowed("plugin:path")},
        RouteCase{"EmptyPluginKey", "plugin:", "{}", kApp, "main", 400, not_allowed("plugin:")},
        RouteCase{"CaseMatters", "plugin:Path|basename", R"({"path":"/a"})", kApp, "main", 400,
                  not_allowed("plugin:Path|basename")},
        RouteCase{"RemotePage", "plugin:path|basename", R"({"path":"/a/b.png"})", "https://example.org",
                  "main", 400, not_allowed("plugin:path|basename")},
        RouteCase{"AppOriginWithPort", "plugin:path|basename", R"({"path":"/a/b.png"})",
                  "vorlix://localhost:1", "main", 400, not_allowed("plugin:path|basename")},
        RouteCase{"NoOrigin", "plugin:path|basename", R"({"path":"/a/b.png"})", "", "main", 400,
                  not_allowed("plugin:path|basename")},
        RouteCase{"OtherWindow", "plugin:path|basename", R"({"path":"/a/b.png"})", kApp, "second", 400,
                  not_allowed("plugin:path|basename")},
        RouteCase{"PluginGreet", "plugin:greet", R"({"name":"x"})", kApp, "main", 400,
                  not_allowed("plugin:greet")},
        RouteCase{"PluginGreetCommand", "plugin:greet|greet", R"({"name":"x"})", kApp, "main", 400,
                  not_allowed("plugin:greet|greet")},
        // granted keys: served, or refused by the service's lookup
        RouteCase{"Granted", "plugin:path|basename", R"({"path":"/a/b.png"})", kApp, "main", 200, "b.png"},
        // the web view's other schemes and data: frames are not the application
        RouteCase{"RefusedFromAssetOrigin", "plugin:fs|write_file", R"({"path":"/tmp/x","data":[1]})",
                  "asset://localhost", "main", 400, not_allowed("plugin:fs|write_file")},
        RouteCase{"RefusedFromIpcOrigin", "plugin:path|extname", R"({"path":"/a/b.png"})", "ipc://localhost",
                  "main", 400, not_allowed("plugin:path|extname")},
        RouteCase{"RefusedFromDataFrame", "plugin:fs|write_file", R"({"path":"/tmp/x","data":[1]})", "null",
                  "main", 400, not_allowed("plugin:fs|write_file")},
        RouteCase{"ShellOpen", "plugin:shell|open", R"({"path":"https://example.org/x"})", kApp, "main", 200,
                  nullptr},
        RouteCase{"ShellOpenFile", "plugin:shell|open", R"({"path":"file:///etc/passwd"})", kApp, "main", 400,
                  "shell open refused: only http, https, mailto and tel addresses may be opened"},
        RouteCase{"WindowCommand", "plugin:window|start_dragging", "{}", kApp, "main", 200, nullptr},
        RouteCase{"CommandNotInService", "plugin:path|normalize", R"({"path":"/a"})", kApp, "main", 400,
                  "Command normalize not found"},
        RouteCase{"AppName", "plugin:app|name", "{}", kApp, "main", 200, "Rivello"},
        RouteCase{"AppVersion", "plugin:app|version", "{}", kApp, "main", 200, "0.1.1"},
        // argument errors
        RouteCase{"ListenWithoutEvent", "plugin:event|listen", R"({"target":{"kind":"Any"},"handler":1})",
                  kApp, "main", 400,
                  "invalid args `event` for command `listen`: command listen missing required key event"},
        RouteCase{"BasenameWithoutPath", "plugin:path|basename", "{}", kApp, "main", 400,
                  "invalid args `path` for command `basename`: command basename missing required key path"},
        RouteCase{"ListenBadHandler", "plugin:event|listen",
                  R"({"event":"e","target":{"kind":"Any"},"handler":"x"})", kApp, "main", 400,
                  "invalid args `handler` for command `listen`: invalid type: string \"x\", expected u32"},
        // the program's own handler: no permission check, exact names only
        RouteCase{"Greet", "greet", R"({"name":"world"})", kApp, "main", 200, "Hello, world" + kGreetTail},
        RouteCase{"GreetEmptyName", "greet", R"({"name":""})", kApp, "main", 200, "Hello, " + kGreetTail},
        RouteCase{"GreetExtraKeys", "greet", R"({"other":1,"name":"ann","more":[1,2]})", kApp, "main", 200,
                  "Hello, ann" + kGreetTail},
        RouteCase{"GreetFromRemotePage", "greet", R"({"name":"w"})", "https://example.org", "main", 200,
                  "Hello, w" + kGreetTail},
        RouteCase{"GreetNoArgs", "greet", "{}", kApp, "main", 400,
                  "invalid args `name` for command `greet`: command greet missing required key name"},
        RouteCase{"GreetEmptyBody", "greet", "", kApp, "main", 400,
                  "invalid args `name` for command `greet`: command greet missing required key name"},
        RouteCase{"GreetNotARecord", "greet", R"(["name"])", kApp, "main", 400,
                  "invalid args `name` for command `greet`: command greet missing required key name"},
        RouteCase{
            "GreetNumber", "greet", R"({"name":5})", kApp, "main", 400,
            "invalid args `name` for command `greet`: invalid type: integer `5`, expected a borrowed string"},
        RouteCase{"GreetNull", "greet", R"({"name":null})", kApp, "main", 400,
                  "invalid args `name` for command `greet`: invalid type: null, expected a borrowed string"},
        RouteCase{"GreetRawBytes", "greet", "\x01\x02", kApp, "main", 400,
                  "invalid args `name` for command `greet`: command greet expected a value for key name but "
                  "the IPC "
                  "call used a bytes payload",
                  "application/octet-stream"},
        RouteCase{"GreetCapitalised", "Greet", R"({"name":"x"})", kApp, "main", 400,
                  "Command Greet not found"},
        RouteCase{"GreetTrailingBlank", "greet ", R"({"name":"x"})", kApp, "main", 400,
                  "Command greet  not found"},
        RouteCase{"OtherBareCommand", "hello", "{}", kApp, "main", 400, "Command hello not found"},
        RouteCase{"EmptyKey", "", "{}", kApp, "main", 400, "Command  not found"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys with the "plugin:" prefix are routed only through the permission check. Even refused or
// malformed ones must never fall through to the program's handler.
TEST(Routing, PluginKeysNeverReachTheProgramsHandler) {
  // A handler that would answer anything counts its calls.
  struct CountingApp : TestApp {
    CountingApp() {
      // Records every key it receives and answers any request, so any call that reaches it shows
      // up in keys.
      counting = [this](vorlix::App&, const vorlix::InvokeRequest& r) -> std::optional<vorlix::InvokeReply> {
        keys.push_back(r.command);
        return vorlix::InvokeReply::ok("1");
      };
    }
    // Overriding this is what makes the router send bare keys to counting.
    const vorlix::CommandHandler& command_handler() const override { return counting; }
    vorlix::CommandHandler counting;
    std::vector<std::string> keys;
  } app;
  // All four are plugin keys, so all four must be refused before any handler runs.
  for (const char* key : {"plugin:greet", "plugin:greet|greet", "plugin:", "plugin:fs|nope"})
    EXPECT_EQ(app.send(key, R"({"name":"x"})").status, 400) << key;
  EXPECT_TRUE(app.keys.empty());
  EXPECT_EQ(app.send("plugin", "{}").status, 200);  // six bytes: not the prefix
  // Only the bare key reached the handler.
  EXPECT_EQ(app.keys, std::vector<std::string>{"plugin"});
}

TEST(Routing, ReadFileIsHandedOverWithTheReadGroupScope) {
  auto auth = rivello::make_authority();
  vorlix::RequestOrigin local{vorlix::OriginKind::Local, kApp};
  const vorlix::ResolvedCommand* read = auth->check("plugin:fs|read_file", "main", "main", local);
  const vorlix::ResolvedCommand* write = auth->check("plugin:fs|write_file", "main", "main", local);
  const vorlix::ResolvedCommand* stat = auth->check("plugin:fs|stat", "main", "main", local);
  // Asserted before the scope ids are dereferenced.
  ASSERT_TRUE(read && write && stat);
  ASSERT_TRUE(read->scope_id && write->scope_id);
  EXPECT_EQ(read->scope_id, stat->scope_id);
  EXPECT_NE(read->scope_id, write->scope_id);
  // Checks the read scope and the write scope the same way.
  for (auto id : {*read->scope_id, *write->scope_id}) {
    const vorlix::Scope* s = auth->command_scope(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nlohmann::json(s->allow), nlohmann::json::parse(R"([{"path":"/**"}])"));
    EXPECT_TRUE(s->deny.empty());
  }
}

TEST(Routing, OnlyTheApplicationOriginIsLocal) {
  struct {
    const char* origin;
    vorlix::OriginKind kind;
  } cases[] = {
      {"vorlix://localhost", vorlix::OriginKind::Local},
      // the web view's other schemes: a dropped page shown on the asset scheme is not the
      // application
      {"asset://localhost", vorlix::OriginKind::Remote},
      {"ipc://localhost", vorlix::OriginKind::Remote},
      {"vorlix://localhost/", vorlix::OriginKind::Remote},
      {"vorlix://localhost:8080", vorlix::OriginKind::Remote},
      {"vorlix://example.org", vorlix::OriginKind::Remote},
      {"https://vorlix.localhost", vorlix::OriginKind::Remote},
      {"http://localhost", vorlix::OriginKind::Remote},
      {"null", vorlix::OriginKind::Remote},  // data: and sandboxed frames
      {"", vorlix::OriginKind::Remote},
  };
  // Only an exact match is local: a trailing slash, a port, another host or another scheme all
  // make the origin remote.
  for (const auto& c : cases) EXPECT_EQ(vorlix::classify_origin(c.origin).kind, c.kind) << c.origin;
}

TEST(Routing, TheOriginHeaderAloneNamesTheSender) {
  // The web process sets Origin; any other header is the page's own and proves nothing.
  TestApp app;
  vorlix::HttpRequest req;
  // Percent-encoded path for the key "plugin:app|name".
  req.uri = "ipc://localhost/plugin%3Aapp%7Cname";
  req.method = "POST";
  req.body = "{}";
  const std::string refused = "Command plugin:app|name not allowed by ACL";
  // Origin is found whatever the case of the header name. X-Vorlix-Origin is ignored, and a
  // doubled Origin or none at all is refused. Allow-Origin echoes the Origin given, or falls back
  // to kApp.
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    nlohmann::json answer;
    const char* allow_origin;
  } cases[] = {
      {{{"Origin", "vorlix://localhost"}}, "Rivello", "vorlix://localhost"},
      {{{"origin", "vorlix://localhost"}}, "Rivello", "vorlix://localhost"},
      {{{"X-Vorlix-Origin", "vorlix://localhost"}, {"Origin", "null"}}, refused, "null"},
      {{{"X-Vorlix-Origin", "vorlix://localhost"}}, refused, "vorlix://localhost"},
      {{{"Origin", "asset://localhost"}}, refused, "asset://localhost"},
      {{{"Origin", "vorlix://localhost"}, {"Origin", "vorlix://localhost"}}, refused, "vorlix://localhost"},
      {{}, refused, "vorlix://localhost"},
  };
  for (const auto& c : cases) {
    req.headers = c.headers;
    // Calls handle_ipc directly so each case can set its own headers.
    const vorlix::HttpResponse r = vorlix::handle_ipc(app, req, "main");
    EXPECT_EQ(value_of(r), c.answer) << nlohmann::json(c.headers).dump();
    // the sending frame can read its answer
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), c.allow_origin) << nlohmann::json(c.headers).dump();
  }
}

TEST(Routing, NonPostRequests) {
  TestApp app;
  // Fields are uri, method, headers and body.
  vorlix::HttpRequest req{"ipc://localhost/greet", "OPTIONS", {}, ""};
  auto r = vorlix::handle_ipc(app, req, "main");
  // A preflight OPTIONS gets 204 with Allow-Origin set; other methods get 405.
  EXPECT_EQ(r.status, 204);
  EXPECT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
  req.method = "GET";
  r = vorlix::handle_ipc(app, req, "main");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(*r.header("Content-Type"), "text/plain");
  // A POST to any host other than the IPC host is refused with 400.
  req = {"ipc://elsewhere/greet", "POST", {}, "{}"};
  r = vorlix::handle_ipc(app, req, "main");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(*r.header("Content-Type"), "text/plain");
}

// The key's quote and backslash come back unchanged. The byte 0xFF becomes the replacement
// character EF BF BD, so the refusal text is still a valid JSON string.
TEST(Routing, RefusalTextsSurviveAsJsonStrings) {
  TestApp app;
  // Quotes, backslashes and bytes that are not UTF-8 in a key still give a JSON string.
  auto r = app.send("a\"b\\c\xff", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(value_of(r), "Command a\"b\\c\xEF\xBF\xBD not found");
}

}  // namespace

namespace {

// The commands the page and the injected drag script send, as they send them.
struct PageCommand {
  std::string key;
  std::string body;
};

}  // namespace

TEST(Routing, EveryCommandThePageSendsIsGrantedAndAnswered) {
  TestApp app;
  // write_file comes first in the list, so read_file and stat find the file it made.
  const std::string file = ::testing::TempDir() + "routing-page-commands.bin";
  const std::vector<PageCommand> commands = {
      {"plugin:fs|write_file", R"({"path":")" + file + R"(","data":[1,2,3]})"},
      {"plugin:fs|read_file", R"({"path":")" + file + R"("})"},
      {"plugin:fs|stat", R"({"path":")" + file + R"("})"},
      {"plugin:path|basename", R"({"path":")" + file + R"("})"},
      {"plugin:path|extname", R"({"path":")" + file + R"("})"},
      {"plugin:event|listen", R"({"event":"host://file-drop","target":{"kind":"Any"},"handler":7})"},
      {"plugin:event|unlisten", R"({"event":"host://file-drop","eventId":1})"},
      {"plugin:window|start_dragging", "{}"},
      {"plugin:window|internal_toggle_maximize", "{}"},
  };
  for (const auto& c : commands) {
    vorlix::HttpResponse r = app.send(c.key, c.body);
    EXPECT_EQ(r.status, 200) << c.key << ": " << r.body;
  }
  // Only the two window commands reach the main window, in the order they were sent.
  EXPECT_EQ(app.main_window().commands, (std::vector<std::string>{"start_dragging", "internal_toggle_maximize"}));
  std::remove(file.c_str());
}

TEST(Routing, EveryGrantWeighedAgainstItsServicesTable) {
  // Each granted key names a registered service and a command of its table; one the table does
  // not answer is refused with the command's own name.
  TestApp app;
  const auto& allowed = app.authority()->resolved().allowed;
  // The grant count is pinned, so adding or dropping a grant fails here first.
  ASSERT_EQ(allowed.size(), 63u);
  size_t unanswered = 0;
  for (const auto& [key, entry] : allowed) {
    // Strips the seven bytes of "plugin:". Example: "plugin:fs|stat" gives service "fs" and
    // command "stat".
    const std::string rest = key.substr(7);
    const std::string service = rest.substr(0, rest.find('|'));
    const std::string command = rest.substr(rest.find('|') + 1);
    const vorlix::Service* s = nullptr;
    for (const auto& candidate : app.services())
      if (candidate.name == service) s = &candidate;
    ASSERT_NE(s, nullptr) << key;
    const vorlix::ServiceCommand* c = s->find(command);
    ASSERT_NE(c, nullptr) << key;
    // Commands with a run function are answered; only those without one are sent.
    if (c->run) continue;
    ++unanswered;
    vorlix::HttpResponse r = app.send(key, "{}");
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(value_of(r), "Command " + command + " not found") << key;
  }
  // Makes sure the refusal path above was exercised at least once.
  EXPECT_GT(unanswered, 0u);
}

// A grant can name a service that was never registered; the router then refuses with the service's
// name.
TEST(Routing, GrantedCommandOfAnUnregisteredService) {
  vorlix::Catalogue catalogue = rivello::permission_catalogue();
  vorlix::add_command_permissions(catalogue["menu"], {"popup"});
  vorlix::Capability cap;
  cap.windows = {"main"};
  // Grants the popup permission with no scope, for the "main" window only.
  cap.permissions = {{"menu:allow-popup", std::nullopt}};
  auto resolved = vorlix::resolve(catalogue, {cap});
  ASSERT_TRUE(resolved.ok());
  // Builds the app on this authority instead of the default permission set.
  TestApp app(std::make_shared<vorlix::Authority>(catalogue, std::move(resolved.value())));
  vorlix::HttpResponse r = app.send("plugin:menu|popup", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(value_of(r), "plugin menu not found");
}
