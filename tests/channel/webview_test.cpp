// The command channel end to end in a real web view: a test page invokes commands through the
// injected bridge, loads files of the asset scheme (its scope admits the test folder here) and
// reports what it saw; the host prints the report and exits with its verdict.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands.hpp"
#include "program.hpp"
#include "vorlix/channel/args.hpp"

namespace {

// Path of the fresh temporary folder, set once in main before the page is built; the page text,
// the dropped HTML file, the asset scope and the final cleanup all use it, and the capture-less
// lambdas below reach it as a global.
std::string g_dir;
// Every address handed to the recording opener, in call order; the page reads the list back
// through the "__opened" command and expects exactly the one https link it clicked with target
// _blank.
std::vector<std::string> g_opened;

// Page template with two placeholders, "@DIR@" and "@PHOTO_SIZE@", each written once and replaced
// in main before the page is handed to the asset provider. Whether run() finishes or throws, the
// page ends by invoking "__test_done" with its collected results, and that call is what ends the
// process with a verdict.
const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>channel</title></head>
<body><a id="ext" href="https://example.org/doc" target="_blank">doc</a><a id="same" href="https://example.org/x">x</a>
<a id="file" href="file:///etc/hosts" target="_blank">f</a><div id="bar" data-vorlix-drag-region="true" style="height:28px">bar<img id="logo" width="8" height="8"></div>
<script>
const V = window.__VORLIX__;
const DIR = "@DIR@";
const results = [];
function check(name, ok, detail) { results.push({ name, ok: !!ok, detail: ok ? undefined : detail }); }
async function refusal(cmd, args) {
  try { const v = await V.invoke(cmd, args); return { resolved: v }; } catch (e) { return e; }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits until cond() holds, for at most 20 s (a bound for a busy machine, not a pause).
async function until(cond) {
  for (const end = Date.now() + 20000; !(await cond()) && Date.now() < end; ) await sleep(20);
}
// Where the page is: on a timeout the last of these lines names the part that never finished.
const step = (name) => console.log("CHANNEL-STEP " + name);

async function run() {
  const tail = "! You've been greeted from the host's own code!";
  check("greet", (await V.invoke("greet", { name: "world" })) === "Hello, world" + tail);
  check("greet type error", (await refusal("greet", { name: 5 })) ===
        "invalid args `name` for command `greet`: invalid type: integer `5`, expected a borrowed string");
  check("greet raw bytes", (await refusal("greet", new Uint8Array([1, 2]))) ===
        "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a bytes payload");
  check("Greet not found", (await refusal("Greet", { name: "x" })) === "Command Greet not found");
  // on the wire a refusal is status 400 with a plain-text body: the refusal as a JSON string
  const wire = await fetch("ipc://localhost/Greet", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } });
  const wireText = await wire.text();
  check("refusal on the wire", wire.status === 400 && wire.headers.get("Content-Type") === "text/plain" &&
        wireText === JSON.stringify("Command Greet not found"), [wire.status, wire.headers.get("Content-Type"), wireText]);
  check("plugin:greet", (await refusal("plugin:greet", { name: "x" })) === "Command plugin:greet not allowed by ACL");
  check("shell execute", (await refusal("plugin:shell|execute", {})) === "Command plugin:shell|execute not allowed by ACL");
  check("devtools", (await refusal("plugin:webview|internal_toggle_devtools", {})) ===
        "Command plugin:webview|internal_toggle_devtools not allowed by ACL");
  check("shell open file:", (await refusal("plugin:shell|open", { path: "file:///etc/passwd" })) ===
        "shell open refused: only http, https, mailto and tel addresses may be opened");
  check("listen without event", (await refusal("plugin:event|listen", { target: { kind: "Any" }, handler: 1 })) ===
        "invalid args `event` for command `listen`: command listen missing required key event");
  check("app name", (await V.invoke("plugin:app|name")) === "Rivello");

  step("files");
  const data = new Uint8Array(1000);
  for (let i = 0; i < data.length; i++) data[i] = (i * 31) & 255;
  const target = DIR + "/out.webp";
  check("write_file", (await V.invoke("plugin:fs|write_file", { path: target, data: Array.from(data) })) === null);
  const back = new Uint8Array(await V.invoke("plugin:fs|read_file", { path: target }));
  check("read_file", back.length === data.length && back.every((b, i) => b === data[i]), back.length);
  check("stat size", (await V.invoke("plugin:fs|stat", { path: target })).size === 1000);
  const dirRead = await refusal("plugin:fs|read_file", { path: DIR });
  check("read dir", typeof dirRead === "string" && dirRead.startsWith("failed to read file at path: " + DIR + " with error: "), dirRead);
  check("dotdot", (await refusal("plugin:fs|stat", { path: DIR + "/x/../out.webp" })) ===
        "invalid args `path` for command `stat`: cannot traverse directory, rewrite the path without the use of `../`");
  check("basename", (await V.invoke("plugin:path|basename", { path: target })) === "out.webp");
  check("extname", (await V.invoke("plugin:path|extname", { path: "/p/Photo.JPG" })) === "JPG");
  check("convertFileSrc", V.convertFileSrc("/tmp/a b/\u00e9.png") === "asset://localhost/%2Ftmp%2Fa%20b%2F%C3%A9.png");
  check("convertFileSrc scheme", V.convertFileSrc("x", "other") === "other://localhost/x");

  // the asset scheme over a scope that admits the test folder: a PNG named .jpg, by signature
  step("asset scheme");
  const photo = V.convertFileSrc(DIR + "/photo [1].jpg");
  const whole = await fetch(photo);
  const wholeBytes = new Uint8Array(await whole.arrayBuffer());
  check("asset: whole file", whole.status === 200 && whole.headers.get("Content-Type") === "image/png" &&
        wholeBytes.length === @PHOTO_SIZE@ && wholeBytes[1] === 0x50, [whole.status, whole.headers.get("Content-Type"), wholeBytes.length]);
  const part = await fetch(photo, { headers: { Range: "bytes=0-99" } });
  const partBytes = new Uint8Array(await part.arrayBuffer());
  check("asset: range", part.status === 206 && partBytes.length === 100 && partBytes.every((b, i) => b === wholeBytes[i]),
        [part.status, partBytes.length]);
  const beyond = await fetch(photo, { headers: { Range: "bytes=999999999-" } }).then((r) => r.status, (e) => String(e));
  // 416 carries no Access-Control-Allow-Origin, so the page sees a failed load
  check("asset: unsatisfiable range", typeof beyond === "string" && beyond.startsWith("TypeError"), beyond);
  const img = new Image();
  const loaded = await new Promise((resolve) => { img.onload = () => resolve(img.naturalWidth); img.onerror = () => resolve(-1); img.src = photo; });
  check("asset: image element", loaded > 0, loaded);
  check("asset: outside the scope", (await fetch(V.convertFileSrc("/etc/hostname"))).status === 403);

  // a page shown on the asset scheme is not the application: its requests are remote
  const framed = await new Promise((resolve) => {
    const frame = document.createElement("iframe");
    const timer = setTimeout(() => resolve({ timeout: true }), 30000);
    window.addEventListener("message", (e) => { if (e.source === frame.contentWindow) { clearTimeout(timer); resolve(e.data); } });
    frame.src = V.convertFileSrc(DIR + "/dropped.html");
    document.body.appendChild(frame);
  });
  check("asset page refused", JSON.stringify(framed) === JSON.stringify({ refusal: "Command plugin:fs|write_file not allowed by ACL" }), framed);
  check("asset page wrote nothing", (await V.invoke("plugin:fs|exists", { path: DIR + "/from-asset-page.bin" })) === false);

  // events: newest listener first, each with its own id
  step("events");
  const seen = [];
  const h1 = V.transformCallback((e) => seen.push(["first", e]));
  const h2 = V.transformCallback((e) => seen.push(["second", e]));
  check("callback ids", Number.isInteger(h1) && h1 >= 0 && h1 <= 0xffffffff && h1 !== h2);
  const id1 = await V.invoke("plugin:event|listen", { event: "test/ev", target: { kind: "Any" }, handler: h1 });
  const id2 = await V.invoke("plugin:event|listen", { event: "test/ev", target: { kind: "Any" }, handler: h2 });
  check("listen ids grow", id2 > id1, [id1, id2]);
  await V.invoke("plugin:event|emit", { event: "test/ev", payload: { n: 1 } });
  await until(() => seen.length >= 2);
  check("dispatch order", seen.length === 2 && seen[0][0] === "second" && seen[1][0] === "first", JSON.stringify(seen));
  check("envelopes", seen.length === 2 && seen[0][1].id === id2 && seen[1][1].id === id1 &&
        seen[0][1].event === "test/ev" && seen[0][1].payload.n === 1, JSON.stringify(seen));
  check("unlisten unknown", (await V.invoke("plugin:event|unlisten", { event: "test/ev", eventId: 4294967295 })) === null);
  await V.invoke("plugin:event|unlisten", { event: "test/ev", eventId: id2 });
  await V.invoke("plugin:event|emit", { event: "test/ev", payload: 2 });
  await until(() => seen.length >= 3);
  await sleep(50);
  check("after unlisten", seen.length === 3 && seen[2][0] === "first" && seen[2][1].payload === 2, JSON.stringify(seen));

  step("window commands");
  check("title", (await V.invoke("plugin:window|title")) === "channel test");
  check("not resizable", (await V.invoke("plugin:window|is_resizable")) === false);
  check("toggle maximize", (await V.invoke("plugin:window|internal_toggle_maximize")) === null &&
        (await V.invoke("plugin:window|is_maximized")) === false);
  const inner = await V.invoke("plugin:window|inner_size");
  check("inner size", inner.width === 400 * devicePixelRatio && inner.height === 300 * devicePixelRatio, inner);

  // the drag handle's filter: only the element itself, left button, click count 1 or 2
  step("drag handle");
  const bar = document.getElementById("bar"), logo = document.getElementById("logo");
  let reached = 0;
  window.addEventListener("mousedown", () => reached++);
  const press = (el, button, detail) => {
    const e = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button, detail });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  };
  check("drag: child image", press(logo, 0, 1) === false);
  check("drag: right button", press(bar, 2, 1) === false);
  check("drag: triple", press(bar, 0, 3) === false);
  check("drag: listeners reached", reached === 3, reached);
  check("drag: double press", press(bar, 0, 2) === true && reached === 3, reached);
  await sleep(100);
  check("drag: window keeps its size", (await V.invoke("plugin:window|is_maximized")) === false);

  // A real press on the handle moves the window: the host drives the pointer with xdotool.
  const pointer = (...args) => V.invoke("__pointer", { args: args.map(String) });
  const r = bar.getBoundingClientRect();
  const origin = await V.invoke("plugin:window|inner_position");
  const before = await V.invoke("plugin:window|outer_position");
  const px = Math.round(origin.x / devicePixelRatio + r.right - 10), py = Math.round(origin.y / devicePixelRatio + r.top + 5);
  await pointer("mousemove", px, py);
  await sleep(60);
  await pointer("mousedown", 1);
  await sleep(60);
  for (let step = 1; step <= 4; step++) {
    await pointer("mousemove", px + 20 * step, py + 15 * step);
    await sleep(60);
  }
  // The move starts when the handle's command reaches the host, which a busy machine delays,
  // and follows the pointer's next motion: the button stays down and the pointer nudges until
  // the window has followed.
  let after = before;
  const dragged = () => after.x - before.x === 80 * devicePixelRatio && after.y - before.y === 60 * devicePixelRatio;
  await until(async () => {
    await pointer("mousemove", px + 81, py + 60);
    await sleep(30);
    await pointer("mousemove", px + 80, py + 60);
    await sleep(50);
    after = await V.invoke("plugin:window|outer_position");
    return dragged();
  });
  await pointer("mouseup", 1);
  check("drag: real press moves the window", dragged(), { before, after });

  // the shell link script: only new-window links to web, mail and telephone addresses
  step("links");
  // Whether the link script took the click; then the test page stays where it is anyway.
  const click = (id) => {
    let taken;
    const last = (e) => { taken = e.defaultPrevented; e.preventDefault(); };
    window.addEventListener("click", last);
    document.getElementById(id).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
    window.removeEventListener("click", last);
    return taken;
  };
  check("link: _blank https", click("ext") === true);
  check("link: same window", click("same") === false);
  check("link: file", click("file") === false);
  await sleep(100);
  const opened = await V.invoke("__opened");
  check("link: opened", JSON.stringify(opened) === JSON.stringify(["https://example.org/doc"]), opened);

  // A drop's reads: all answered at once, more of them than the host lets run ahead together,
  // then taken one after another as the conversions come to them; every one arrives whole.
  step("300 reads answered at once, taken one by one");
  const oneFile = new Uint8Array(100 * 1000);
  for (let i = 0; i < oneFile.length; i++) oneFile[i] = (i * 40503) >>> 8;
  await V.invoke("plugin:fs|write_file", { path: DIR + "/one.bin", data: oneFile });
  const manyAnswered = await Promise.all(Array.from({ length: 300 }, () =>
    V.invoke("plugin:fs|read_file", { path: DIR + "/one.bin" }, { bytes: true, later: true })));
  let takenWhole = 0, waited;
  for (let i = 0; i < manyAnswered.length; i++) {
    const got = await Promise.race([manyAnswered[i].take(), sleep(30000).then(() => null)]);
    if (!got) { waited = "reply " + i + " for 30 s"; break; }
    let same = got.length === oneFile.length;
    for (let k = 0; same && k < oneFile.length; k += 997) same = got[k] === oneFile[k];
    if (same && got[oneFile.length - 1] === oneFile[oneFile.length - 1]) takenWhole++;
  }
  check("reads taken one by one", takenWhole === manyAnswered.length, { takenWhole, waited });
  if (waited) throw new Error("a read never arrived; the channel is stuck");

  // speed of the page side, 10 MB
  step("10 MB round trip");
  const big = new Uint8Array(10 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = (i * 2654435761) >>> 24;
  let t = performance.now();
  const body = JSON.stringify({ path: DIR + "/big.bin", data: Array.from(big) });
  const encodeMs = performance.now() - t;
  t = performance.now();
  await V.invoke("plugin:fs|write_file", { path: DIR + "/big.bin", data: Array.from(big) });
  const writeMs = performance.now() - t;
  t = performance.now();
  await V.invoke("plugin:fs|write_file", { path: DIR + "/big2.bin", data: big });
  const writeTypedMs = performance.now() - t;
  const big2 = new Uint8Array(await V.invoke("plugin:fs|read_file", { path: DIR + "/big2.bin" }));
  check("typed array member", big2.length === big.length && big2.every((b, i) => b === big[i]));
  check("typed array among other members", (await V.invoke("plugin:fs|write_file",
        { path: DIR + "/small.bin", data: new Uint8Array([0, 9, 10, 99, 100, 255]), options: { append: false } })) === null &&
        JSON.stringify(await V.invoke("plugin:fs|read_file", { path: DIR + "/small.bin" })) === "[0,9,10,99,100,255]");
  t = performance.now();
  const text = JSON.stringify(Array.from(big));
  const textMs = performance.now() - t;
  t = performance.now();
  const decoded = new Uint8Array(JSON.parse(text));
  const decodeMs = performance.now() - t;
  t = performance.now();
  const readBack = new Uint8Array(await V.invoke("plugin:fs|read_file", { path: DIR + "/big.bin" }));
  const readMs = performance.now() - t;
  check("big round trip", readBack.length === big.length && readBack.every((b, i) => b === big[i]) && decoded.length === big.length);
  const mb = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);
  console.log("CHANNEL-BENCH json text " + (text.length / 1e6).toFixed(1) + " MB for 10 MiB of bytes");
  console.log("CHANNEL-BENCH page bytes->request body (Array.from + JSON.stringify): " + encodeMs.toFixed(0) + " ms, " + mb(body.length, encodeMs) + " MB/s of JSON text");
  console.log("CHANNEL-BENCH page reply text->Uint8Array (JSON.parse + Uint8Array): " + decodeMs.toFixed(0) + " ms, " + mb(text.length, decodeMs) + " MB/s of JSON text");
  console.log("CHANNEL-BENCH whole write_file invoke with data as a Uint8Array: " + writeTypedMs.toFixed(0) + " ms");
  console.log("CHANNEL-BENCH whole write_file invoke: " + writeMs.toFixed(0) + " ms; whole read_file invoke: " + readMs.toFixed(0) + " ms");
}

run().catch((e) => check("no exception", false, String(e && e.stack || e)))
  .then(() => V.invoke("__test_done", { results }));
</script></body></html>)html";

// Asset provider that serves the one test page for any key ending in "index.html" and nothing
// else.
class TestAssets : public vorlix::AssetProvider {
 public:
  // Holds its own copy of the page, so the finished text must be in place before construction.
  explicit TestAssets(std::string page) : page_(std::move(page)) {}
  // Returns the page text by value for a matching key and nothing for any other key.
  std::optional<std::string> get(std::string_view key) const override {
    // Compares the last ten characters, the length of "index.html": "/index.html" (11 characters)
    // gives substr(1) == "index.html" and matches, "/a/index.html" matches too, and any key
    // shorter than ten characters is refused without calling substr.
    if (key.size() >= 10 && key.substr(key.size() - 10) == "index.html") return page_;
    return std::nullopt;
  }
  // Lists only the leading-slash form, although get accepts any key with that ending.
  std::vector<std::string_view> keys() const override { return {"/index.html"}; }
  // No digests for any key.
  std::vector<std::string> digests(std::string_view) const override { return {}; }

 private:
  // The page text with its placeholders already filled in.
  std::string page_;
};

}  // namespace

// The order matters here: the temporary folder must exist before the page text is filled in and
// the test files are written, and the page must be complete before TestAssets copies it. Setup
// failures return 2, a run that comes back returns 1, and the page's verdict exits through _exit
// inside the handlers.
int main() {
  // mkdtemp overwrites the six X characters in this writable buffer with a unique suffix and
  // creates the folder; a string literal could not be modified this way.
  char tmpl[] = "/tmp/rivello-channel-webview-XXXXXX";
  // A null return means no folder was made; 2 keeps this apart from the 1 used for failed checks.
  if (!mkdtemp(tmpl)) return 2;
  // Copies the filled-in name only after mkdtemp has succeeded.
  g_dir = tmpl;
  std::string page = kPage;
  // Replaces the first "@DIR@", whose length is 5, so the page's DIR constant becomes the real
  // folder path.
  page.replace(page.find("@DIR@"), 5, g_dir);
  // Files for the asset scheme: a PNG under a .jpg name, and an HTML page that tries a command.
  const std::filesystem::path photo = g_dir + "/photo [1].jpg";
  // A PNG copied under a .jpg name, so the asset scheme's "image/png" answer can only come from
  // the file's signature. The folder is brand new, so the target name is free.
  std::filesystem::copy_file("/usr/share/go-1.19/src/image/testdata/video-001.png", photo);
  // 12 is the length of "@PHOTO_SIZE@"; the page compares the whole-file fetch against this byte
  // count.
  page.replace(page.find("@PHOTO_SIZE@"), 12, std::to_string(std::filesystem::file_size(photo)));
  // A page placed inside the asset scope that tries write_file and posts either {reply} or
  // {refusal} to its parent frame. The test page expects the refusal and checks that
  // from-asset-page.bin was never written.
  std::ofstream(g_dir + "/dropped.html") << "<!doctype html><script>window.__VORLIX__.invoke('plugin:fs|write_file', "
                                         << "{ path: '" << g_dir << "/from-asset-page.bin', data: [1] }).then("
                                         << "(v) => parent.postMessage({ reply: v }, '*'), "
                                         << "(e) => parent.postMessage({ refusal: String(e) }, '*'));</script>";

  // The program's wiring, with an opener that only records (no browser starts in the test) and
  // the test's own commands in front of the program's.
  vorlix::Builder builder;
  // Setup hook passed to the program's wiring. It needs the window labelled "main", the label set
  // in the window config below, and fails with an error when that window is absent.
  auto hook = [](vorlix::App& app) -> vorlix::Result<void> {
    // A null result means no window carries that label.
    vorlix::Window* w = app.get_webview_window("main");
    if (!w) return vorlix::make_error("no window main");
    // Watchdog: if the page has not reported within 500 seconds, the process fails instead of
    // hanging. The last CHANNEL-STEP line in the log shows which part stalled.
    g_timeout_add_seconds(
        500,
        [](gpointer) -> gboolean {
          // This line marks a timeout, as distinct from the verdict line printed by "__test_done".
          std::printf("CHANNEL-RESULT timeout: the page never reported after its last CHANNEL-STEP\n");
          // _exit does not flush stdio buffers, so the message is flushed by hand first.
          std::fflush(stdout);
          // Ends the process at once with failure, without returning to the main loop or running
          // exit handlers.
          _exit(1);
        },
        nullptr);
    // Success, so setup continues with the watchdog armed.
    return {};
  };
  // The opener only appends the address and reports success, so no browser starts. The page's
  // "link: opened" check then reads g_opened back.
  rivello::wire(builder, hook, [](const std::string& uri) -> vorlix::Result<void> {
    // Duplicates are kept, so a second open of the same link would show up as an extra entry and
    // fail the comparison.
    g_opened.push_back(uri);
    return {};
  });
  // Handles three test-only commands, "__pointer", "__opened" and "__test_done", and passes every
  // other command to handle_command unchanged, so the program's own refusals reach the page as
  // they would in normal use.
  builder.invoke_handler(
      [](vorlix::App& app, const vorlix::InvokeRequest& req) -> std::optional<vorlix::InvokeReply> {
        // The page sends arguments already mapped to strings, for example
        // ["mousemove","312","45"], which run as "xdotool mousemove 312 45".
        if (req.command == "__pointer") {
          // One step of a real press, run by xdotool; the page paces the steps as a hand would.
          // The record comes as the web view's body stream: read it as every command does.
          auto record = vorlix::Args::parse(req);
          // A parse failure is turned into the same error value as a missing "args" key, so the
          // single check that follows refuses on either.
          auto value = record ? record->value(req.command, "args") : record.error();
          // The refusal text goes back to the page as the rejected invoke's error.
          if (!value) return vorlix::InvokeReply::refuse(value.error());
          // Expects an array of strings; the page converts each argument with String first.
          auto args = value->get<std::vector<std::string>>();
          // xdotool becomes argv[0], as posix_spawnp expects.
          args.insert(args.begin(), "xdotool");
          // argv points into the strings in args, so args must stay alive and unchanged until the
          // spawn has happened.
          std::vector<char*> argv;
          // Non-const data() gives the char* that argv needs without copying the strings.
          for (auto& s : args) argv.push_back(s.data());
          // argv must end with a null pointer.
          argv.push_back(nullptr);
          // Receives the child's id, which waitpid needs next.
          pid_t pid;
          // posix_spawnp searches PATH for xdotool; a nonzero result means no process was started.
          if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
            return vorlix::InvokeReply::refuse("xdotool did not start");
          // Waits for this pointer step to finish before replying, so the page's next step begins
          // after this one. The exit status is ignored.
          waitpid(pid, nullptr, 0);
          // The JSON text "null", which the page receives as null.
          return vorlix::InvokeReply::ok("null");
        }
    if (req.command == "__opened") return vorlix::InvokeReply::ok(nlohmann::json(g_opened).dump());
        // Everything except the verdict command goes to the program's handler.
        if (req.command != "__test_done") return handle_command(app, req);
        // The results arrive the same way as any command's arguments, so a malformed record is
        // refused rather than read.
        auto record = vorlix::Args::parse(req);
        // As with "__pointer", a parse failure and a missing "results" key end up in one error
        // value.
        auto value = record ? record->value(req.command, "results") : record.error();
        if (!value) return vorlix::InvokeReply::refuse(value.error());
        // The page's array of {name, ok, detail} records.
        const nlohmann::json results = std::move(*value);
        // Counts the failed checks.
        int failed = 0;
        // Each entry becomes one PASS or FAIL line.
        for (const auto& r : results) {
          // A missing or non-true "ok" counts as a failure.
          bool ok = r.value("ok", false);
          // Adds 1 for each failed check, 0 for each passing one.
          failed += !ok;
          // The temporary string built for the detail lives until the end of this statement, so
          // its c_str stays valid for the whole printf. The detail is printed only for failures
          // that carry one; the page leaves it undefined for passes, and JSON drops it.
          std::printf("%s %s%s\n", ok ? "PASS" : "FAIL", r.value("name", "?").c_str(),
                      ok || !r.contains("detail") ? "" : ("  " + r["detail"].dump()).c_str());
        }
        // This summary line is the verdict that a runner reads from the output.
        std::printf("CHANNEL-RESULT %d checks, %d failed\n", static_cast<int>(results.size()), failed);
        // Flushed now because the process ends through _exit, which skips stdio's own flushing.
        std::fflush(stdout);
        // Removes the temporary folder and all files written during the test before exiting.
        std::filesystem::remove_all(g_dir);
        // Static so the capture-less callback below can read it without a capture.
        static int code;
        // An empty result list also fails, since it means no check ran.
        code = (failed || results.empty()) ? 1 : 0;
        // The exit is scheduled on the main loop instead of called here, so this handler first
        // returns its reply.
        g_idle_add([](gpointer) -> gboolean { _exit(code); }, nullptr);
        // Answers the page's final invoke.
        return vorlix::InvokeReply::ok("null");
      });

  // The application context: one fixed-size window, an asset scope limited to the temporary
  // folder, and the in-memory test page.
  vorlix::Context ctx;
  // The page checks that plugin:app|name returns exactly this name.
  ctx.config.product_name = "Rivello";
  ctx.config.identifier = "org.rivello.channel-test";
  // The only window. Its label, title, size and resizable flag are the values the page's window
  // checks expect.
  vorlix::WindowConfig wc;
  // The label the setup hook looks up.
  wc.label = "main";
  // Compared exactly by the page's "title" check.
  wc.title = "channel test";
  // Logical size. The page expects inner_size to report 400 × devicePixelRatio, for example 800 at
  // a ratio of 2.
  wc.width = 400;
  wc.height = 300;
  // The page expects is_resizable to be false and a maximize toggle to leave the window
  // unmaximized.
  wc.resizable = false;
  ctx.config.windows = {wc};
  // The glob covers everything under the temporary folder, so the photo and dropped.html load
  // while /etc/hostname falls outside and gets 403.
  ctx.config.asset_scope = {g_dir + "/**"};
  // The provider takes its copy of the page now, with both placeholders already replaced.
  ctx.assets = std::make_unique<TestAssets>(page);
  ctx.package = {"Rivello", "0.1.1", "Rivello", "rivello"};
  // run hands back an Error only if it returns; passing and failing verdicts both leave through
  // _exit, so reaching the next line is reported as a failure to run.
  vorlix::Error e = builder.run(std::move(ctx));
  std::fprintf(stderr, "could not run: %s\n", e.message.c_str());
  return 1;
}
