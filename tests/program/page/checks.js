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

async function send(cmd, args, options) {
  try {
    return { reply: await V.invoke(cmd, args, options) };
  } catch (e) {
    return { refusal: e };
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const bytes = [0, 1, 2, 127, 128, 254, 255];

const envelopes = [];
const dropListener = V.transformCallback((e) => envelopes.push(e));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const replies = {};

// In order: later cases read what earlier ones wrote or answered (`args` as a function of the
// replies so far); `options` go to invoke as the page passes them. `reply` or `refusal` is the
// exact answer expected; `check` judges the reply when only part of it is fixed; `probe` checks
// what the page itself saw.
const cases = [
  { name: "greet", cmd: "greet", args: { name: "world" }, reply: "Hello, world" + TAIL },
  { name: "write_file", cmd: "plugin:fs|write_file", args: { path: DIR + "/out.bin", data: bytes }, reply: null },
  { name: "stat", cmd: "plugin:fs|stat", args: { path: DIR + "/out.bin" },
    check: (m) => m.size === bytes.length && m.isFile === true && m.isDirectory === false },
  { name: "read_file", cmd: "plugin:fs|read_file", args: { path: DIR + "/out.bin" }, reply: bytes },
  { name: "write_file typed array", cmd: "plugin:fs|write_file",
    args: { path: DIR + "/typed.bin", data: new Uint8Array(bytes) }, reply: null },
  { name: "read_file typed array", cmd: "plugin:fs|read_file", args: { path: DIR + "/typed.bin" }, reply: bytes },
  { name: "read_file into a byte buffer", cmd: "plugin:fs|read_file", args: { path: DIR + "/typed.bin" },
    options: { bytes: true }, check: (b) => b instanceof Uint8Array && same(Array.from(b), bytes) },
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
  { name: "emit", cmd: "plugin:event|emit", args: { event: "host://file-drop", payload: { paths: ["/x.png"] } },
    reply: null },
  { name: "listeners hear the event, newest first",
    probe: async () => {
      // The event comes when the host gets to it: wait for it, 20 s at most.
      for (const end = Date.now() + 20000; envelopes.length < 2 && Date.now() < end; ) await sleep(20);
      const want = [replies["listen again"], replies.listen].map((id) =>
        ({ event: "host://file-drop", id, payload: { paths: ["/x.png"] } }));
      return [same(envelopes, want), envelopes];
    } },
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
    if (c.probe) {
      const [ok, detail] = await c.probe();
      report(c.name, ok, detail);
      continue;
    }
    const got = await send(c.cmd, typeof c.args === "function" ? c.args(replies) : c.args, c.options);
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
// press into start_dragging. A second later the page goes to a page of another origin, served by
// the driver on the port it wrote into the work folder.
document.getElementById("bar").addEventListener("mousedown", async () => {
  console.log("program-test: handle pressed");
  const port = String.fromCharCode(...(await V.invoke("plugin:fs|read_file", { path: DIR + "/port" })));
  setTimeout(() => location.assign("http://127.0.0.1:" + port + "/remote.html"), 1000);
}, true);
