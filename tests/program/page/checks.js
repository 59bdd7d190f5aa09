// Sends the page's commands through the real bridge and prints one console line per check:
//   program-test: PASS name | program-test: FAIL name detail | program-test: done N failed
// The driver runs the program in a work folder of its own, which the host sees as /proc/self/cwd.
const V = window.__VORLIX__;
const DIR = "/proc/self/cwd";
const TAIL = "! You've been greeted from the host's own code!";

let failed = 0;
function report(name, ok, detail) {
  if (!ok) failed++;
  console.log("program-test: " + (ok ? "PASS " : "FAIL ") + name + (ok ? "" : " " + JSON.stringify(detail)));
}

async function send(cmd, args) {
  try {
    return { reply: await V.invoke(cmd, args) };
  } catch (e) {
    return { refusal: e };
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const bytes = [0, 1, 2, 127, 128, 254, 255];

const dropListener = V.transformCallback(() => {});
const replies = {};

// In order: later cases read what earlier ones wrote or answered (`args` as a function of the
// replies so far). `reply` or `refusal` is the exact answer expected; `check` judges the reply
// when only part of it is fixed.
const cases = [
  { name: "greet", cmd: "greet", args: { name: "world" }, reply: "Hello, world" + TAIL },
  { name: "write_file", cmd: "plugin:fs|write_file", args: { path: DIR + "/out.bin", data: bytes }, reply: null },
  { name: "stat", cmd: "plugin:fs|stat", args: { path: DIR + "/out.bin" },
    check: (m) => m.size === bytes.length && m.isFile === true && m.isDirectory === false },
  { name: "read_file", cmd: "plugin:fs|read_file", args: { path: DIR + "/out.bin" }, reply: bytes },
  { name: "write_file typed array", cmd: "plugin:fs|write_file",
    args: { path: DIR + "/typed.bin", data: new Uint8Array(bytes) }, reply: null },
  { name: "read_file typed array", cmd: "plugin:fs|read_file", args: { path: DIR + "/typed.bin" }, reply: bytes },
  { name: "basename", cmd: "plugin:path|basename", args: { path: DIR + "/out.bin" }, reply: "out.bin" },
  { name: "extname", cmd: "plugin:path|extname", args: { path: "/p/Photo.JPG" }, reply: "JPG" },
  { name: "extname without one", cmd: "plugin:path|extname", args: { path: "/p/README" },
    refusal: "path does not have an extension" },
  { name: "listen", cmd: "plugin:event|listen",
    args: { event: "host://file-drop", target: { kind: "Any" }, handler: dropListener },
    check: (id) => Number.isInteger(id) && id >= 0 },
  { name: "listen again", cmd: "plugin:event|listen",
    args: { event: "host://file-drop", target: { kind: "Any" }, handler: dropListener },
    check: (id) => id > replies.listen },
  { name: "unlisten", cmd: "plugin:event|unlisten",
    args: (r) => ({ event: "host://file-drop", eventId: r["listen again"] }), reply: null },
  { name: "start_dragging", cmd: "plugin:window|start_dragging", args: {}, reply: null },
  { name: "internal_toggle_maximize", cmd: "plugin:window|internal_toggle_maximize", args: {}, reply: null },
  { name: "not resizable", cmd: "plugin:window|is_maximized", args: {}, reply: false },
  { name: "menu not granted", cmd: "plugin:menu|popup", args: {},
    refusal: "Command plugin:menu|popup not allowed by ACL" },
  { name: "not granted", cmd: "plugin:shell|execute", args: {},
    refusal: "Command plugin:shell|execute not allowed by ACL" },
  { name: "unknown bare command", cmd: "hello", args: {}, refusal: "Command hello not found" },
];

async function run() {
  for (const c of cases) {
    const got = await send(c.cmd, typeof c.args === "function" ? c.args(replies) : c.args);
    replies[c.name] = got.reply;
    if ("refusal" in c) report(c.name, same(got, { refusal: c.refusal }), got);
    else if (c.check) report(c.name, "reply" in got && c.check(got.reply), got);
    else report(c.name, same(got, { reply: c.reply }), got);
  }
}

run()
  .catch((e) => report("no exception", false, String((e && e.stack) || e)))
  .then(() => console.log("program-test: done " + failed + " failed"));

// The driver presses on the drag handle and moves the pointer; the injected drag script turns the
// press into start_dragging.
document.getElementById("bar").addEventListener("mousedown", () => console.log("program-test: handle pressed"), true);
